// Any text either compiles or gets an error report.
#include <kivc/Compiler.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  auto const find = [](std::string const& name) {
    return name == "Lib"
               ? std::optional(kivc::Source{"Lib.kiv", "entity Base(name) [logged] { size: U32 [overridable]; }"})
               : std::nullopt;
  };
  try {
    kivc::compile("Input", {"Input.kiv", std::string(data, data + size)}, find);
  } catch (kivc::Error const&) {
    // The one way to fail.
  }
  return 0;
}

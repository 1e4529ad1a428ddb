// Stands in for libFuzzer in ordinary builds: feeds a fuzzer the empty input, then each file of the folders named.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void replay(std::vector<std::uint8_t> const& input) {
  static constexpr std::uint8_t nothing = 0; // libFuzzer never passes a null pointer.
  LLVMFuzzerTestOneInput(input.empty() ? &nothing : input.data(), input.size());
}

} // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  replay({});
  for (int i = 1; i < argc; ++i) {
    for (auto const& entry : std::filesystem::directory_iterator(argv[i])) {
      std::cerr << "replaying " << entry.path() << '\n';
      std::ifstream file(entry.path(), std::ios::binary);
      replay({std::istreambuf_iterator<char>(file), {}});
    }
  }
}

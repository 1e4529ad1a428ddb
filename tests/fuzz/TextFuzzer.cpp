// Gives a text to the parser of every value type. Whatever parses must read back from its own text.
#include <Kiv/object/Exception.h>
#include <Kiv/value/Text.h>
#include <tests/support/Zoo.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace Kiv;

std::vector<KivType const*> valueTypes() {
  kivInitZoo(); // Links the test types.
  std::vector types{typeOf<bool>(), typeOf<U8>(),  typeOf<U16>(),    typeOf<U32>(),     typeOf<U64>(), typeOf<S16>(),
                    typeOf<S32>(),  typeOf<S64>(), typeOf<double>(), typeOf<String8>(), typeOf<Name>()};
  for (KivType const* type : KivType::typeNodes()) {
    if (type->isValue()) types.push_back(type);
  }
  return types;
}

/// "$T" stands for the type's name, so that one input reaches into the envelope of every type.
String8 textFor(KivType const& type, std::string text) {
  if (auto const at = text.find("$T"); at != std::string::npos) text.replace(at, 2, type.fullName());
  return text;
}

void check(KivType const& type, String8 const& text) {
  Any value;
  try {
    value = strepToValue(type, text);
  } catch (RangeException const&) {
    return;
  }
  String8 const written = type.strep(value.data());
  Any const again = strepToValue(type, written);
  bool const holdsNan = value != value;
  if (type.strep(again.data()) == written && (again == value || holdsNan)) return;
  std::fprintf(stderr, "%s does not read back from %s\n", type.spec().name, written.c_str());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, std::size_t size) {
  static auto const types = valueTypes();
  std::string const text(data, data + size);
  for (KivType const* type : types) check(*type, textFor(*type, text));
  return 0;
}

// Numbers, limits and enumerators, by their type records.
#include <Kiv/object/Exception.h>
#include <Kiv/value/Fields.h>

#include <bit>
#include <cstring>

namespace Kiv {

static_assert(std::endian::native == std::endian::little, "an integer's low bytes must come first");

namespace {

/// With its enclosing types, but without namespaces.
String8 nestedName(KivType const& type) {
  // Each enclosing type puts its name in front, which gives "Request::State" for a `State` within
  // `Request`.
  TypeSpec const* enclosing = type.spec().enclosing;
  return enclosing ? nestedName(*KivType::of(*enclosing)) + "::" + type.name() : String8(type.name());
}

} // namespace

U64 loadInteger(KivType const& type, void const* value) {
  U64 number = 0;
  // Only the low bytes are filled, so the type may be at most eight bytes wide.
  std::memcpy(&number, value, type.size());
  U32 const unusedBits = 64 - 8 * type.size();
  // The left shift brings the sign bit to the top and the arithmetic right shift spreads it. A
  // one-byte -2 loads as 254, is shifted by 56 both ways and ends as -2.
  return type.kind() == TypeKind::signedInteger ? static_cast<S64>(number << unusedBits) >> unusedBits : number;
}

// 300 stored in one byte becomes 44. Callers that mind must check the range first.
void storeInteger(KivType const& type, void* value, U64 number) { std::memcpy(value, &number, type.size()); }

void checkLimits(KivAttr const& field, S64 number) {
  Limits const& limits = field.spec().limits;
  if (limits.message && (number < limits.min || number > limits.max)) throwRangeException(limits.message);
}

void checkLimits(KivType const& type, void const* value) {
  if (type.kind() != TypeKind::value) return;
  forEachField(type, value, [](KivAttr const& field, void const* address) {
    // The message is tested before loading because a field without limits may be no integer at
    // all, such as a string.
    if (field.spec().limits.message) checkLimits(field, static_cast<S64>(loadInteger(*field.type(), address)));
  });
}

String8 enumeratorName(KivType const& type, U32 number) {
  KivAttr const* found = type.attrById(static_cast<AttributeId>(number));
  // The number is shown as signed, so one with all bits set reads "(-1)".
  return found ? String8(found->name()) : nestedName(type) + format("(%d)", static_cast<S32>(number));
}

U32 enumerator(KivType const& type, U32 number) {
  if (!type.attrById(static_cast<AttributeId>(number))) throwRangeException(nestedName(type));
  return number;
}

U32 enumerator(KivType const& type, String8 const& name) {
  KivAttr const* found = type.attr(name);
  if (!found) throwRangeException(type.name());
  return found->id();
}

} // namespace Kiv

// Reading and writing any value by its type record.
#include <Kiv/object/Exception.h>
#include <Kiv/value/Fields.h>
#include <Kiv/value/Wire.h>

namespace Kiv::ByteConnection {

namespace {

[[noreturn]] void throwNoWireForm(KivType const& type) {
  throw TypeException(format("%s has no wire form", type.spec().name));
}

} // namespace

void In::throwTruncated() { throwRangeException("the input ends in the middle of a value"); }

void In::nextCompound(KivType const& type, void* value) {
  switch (type.kind()) {
    case TypeKind::string: *static_cast<String8*>(value) = nextString(); return;
    case TypeKind::value:
      forEachField(type, value, [&](KivAttr const& field, void* at) {
        KivType const& fieldType = *field.type();
        nextValue(fieldType, at);
        // Called only for its exception; the number itself is already in place.
        if (fieldType.isEnumType()) enumerator(fieldType, loadInteger(fieldType, at));
        // This looks at the limits inside a nested value. Fields of other kinds pass at once, and
        // the outer value's own limits are left to the check below.
        if (limitsHeld_) checkLimits(fieldType, at);
      });
      if (type.spec().checked) checkLimits(type, value);
      return;
    default: throwNoWireForm(type);
  }
}

void Out::nextValueIs(KivType const& type, void const* value) {
  switch (type.kind()) {
    case TypeKind::boolean:
    case TypeKind::unsignedInteger:
    case TypeKind::signedInteger:
    case TypeKind::real:
    case TypeKind::enumeration:
      // `number` arrives as a zero that only conveys the width. Copying the raw bytes keeps signs
      // and doubles intact, and `nextNumberIs` then turns their order: a U16 of 258 goes out as 1,
      // 2.
      return byWidth(type, [&](auto number) {
        std::memcpy(&number, value, sizeof number);
        nextNumberIs(number);
      });
    case TypeKind::string: return nextStringIs(*static_cast<String8 const*>(value));
    case TypeKind::value:
      return forEachField(type, value, [&](KivAttr const& field, void const* at) { nextValueIs(*field.type(), at); });
    // Addresses and references end here, also when they are fields of a value, and by then the
    // fields before them are already in the buffer.
    default: throwNoWireForm(type);
  }
}

} // namespace Kiv::ByteConnection

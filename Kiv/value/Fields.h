// Looking into values through their type records: numbers, enumerators, fields and limits.
#pragma once

#include <Kiv/object/Type.h>

namespace Kiv {

/// An integer or an enumeration of any width, widened. A signed one keeps its sign.
U64 loadInteger(KivType const& type, void const* value);
/// Keeps the low bits.
void storeInteger(KivType const& type, void* value, U64 number);

/// Calls `visit(attr, address)` for each stored field of a value, in declaration order.
template <class Void>
void forEachField(KivType const& type, Void* value, auto visit) {
  using Byte = std::conditional_t<std::is_const_v<Void>, char const, char>;
  for (KivAttr const* attr : type.spec().attrs) {
    if (attr->is(Trait::stored)) visit(*attr, static_cast<Void*>(static_cast<Byte*>(value) + attr->spec().offset));
  }
}

/// Raises the field's range exception unless `number` may stand in it.
void checkLimits(KivAttr const& field, S64 number);
/// The same for each of a value's own fields. A type without limits passes.
void checkLimits(KivType const& type, void const* value);

template <std::integral T>
T withinLimits(KivAttr const& field, T number) {
  checkLimits(field, static_cast<S64>(number));
  return number;
}

/// The enumerator's name; for a number that has none, such as "Request::State(9)".
String8 enumeratorName(KivType const& type, U32 number);
/// These raise a range exception that names the enumeration unless it has such an enumerator.
U32 enumerator(KivType const& type, U32 number);
U32 enumerator(KivType const& type, String8 const& name);

} // namespace Kiv

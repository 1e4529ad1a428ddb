// The text form of values. Every valid value reads back from its own text.
//
//   True   42   -1.5   inf   'any \x00 bytes'   'submitted'   None   Entity('/system/hardware')
//   Value('Geometry::Point', ** {'x': 3, 'y': -4})
#pragma once

#include <Kiv/object/Type.h>

namespace Kiv {

using TextPosition = String8::IteratorConst;

/// Reads one value into `value`, which holds the type's default, and moves `position` past it.
/// A text that is no such value raises a range exception. A reference to where nothing stands reads as null; one to an
/// entity of another type raises a type exception.
void readText(KivType const& type, void* value, TextPosition& position, TextPosition end);

/// The value that all of `text` stands for. If a reference in it leads to where nothing stands, `*namesNothing` is set
/// as well: such a text is null as a value, but as a key it names no member, whereas "None" names the null key.
Any strepToValue(KivType const& type, String8 const& text, bool* namesNothing = nullptr);

/// Consumes `pattern`, in which a blank stands for any white space, or raises a range exception.
void needString(TextPosition& position, TextPosition end, std::string_view pattern);

template <class T>
String8 valueToStrep(T const& value) {
  if constexpr (Pointer<T>) {
    auto const reference = Reference::unchecked(value);
    return PtrInterface::_fwkType()->strep(&reference);
  } else {
    return typeOf<T>()->strep(&value);
  }
}

template <class T>
T strepToValue(String8 const& text) {
  return strepToValue(*typeOf<T>(), text).template as<T>();
}

/// Says which type `sequenceToValue` is to read.
template <class T>
struct TypeTag {};

template <class T>
T sequenceToValue(TextPosition& position, TextPosition end, TypeTag<T> = {}) {
  Any value = typeOf<T>()->defaultValue();
  readText(*typeOf<T>(), value.data(), position, end);
  return value.as<T>();
}

template <class T>
std::ostream& operator<<(std::ostream& stream, Ptr<T> const& reference) {
  return stream << valueToStrep(reference);
}

} // namespace Kiv

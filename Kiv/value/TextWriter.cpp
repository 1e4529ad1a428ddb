// Writing the text form.
#include <Kiv/object/Entity.h>
#include <Kiv/value/Fields.h>

#include <charconv>

namespace Kiv {

namespace {

// Declared ahead because `writeFields` and `write` call each other.
void write(std::string& text, KivType const& type, void const* value);

void writeString(std::string& text, std::string_view bytes) {
  text += '\'';
  for (char const byte : bytes) {
    if (byte == '\'' || byte == '\\') {
      text += {'\\', byte};
    } else if (byte >= ' ' && byte <= '~') {
      text += byte;
    } else {
      text += format("\\x%02x", static_cast<U8>(byte));
    }
  }
  text += '\'';
}

/// The shortest text that reads back to the same number, and that does not look like an integer.
void writeReal(std::string& text, double number) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char buffer[32];
  std::string_view const digits(buffer, std::to_chars(buffer, std::end(buffer), number).ptr);
  text += digits;
  // 3 gives "3" and is written "3.0". Texts with a point, an exponent or letters, such as "inf",
  // stay as they are.
  if (digits.find_first_not_of("-0123456789") == std::string_view::npos) text += ".0";
}

void writeFields(std::string& text, KivType const& type, void const* value) {
  // The fields stand alone, without type or names, as `Reader::fields` expects for such a type.
  if (type.spec().bare) {
    return forEachField(type, value, [&](KivAttr const& field, void const* at) { write(text, *field.type(), at); });
  }
  text.append("Value('").append(type.fullName()).append("', ** {");
  char const* separator = "";
  forEachField(type, value, [&](KivAttr const& field, void const* at) {
    // The exchange yields an empty separator for the first field and a comma for those after it.
    text.append(std::exchange(separator, ", ")).append("'").append(field.name()).append("': ");
    write(text, *field.type(), at);
  });
  text += "})";
}

void writeReference(std::string& text, Reference const& target) {
  if (auto const entity = dynamicCast<Entity>(target)) {
    text += "Entity(";
    // The path is escaped a second time here. An entity "a/b" in the global directory has the path
    // "/a\x2fb", which is written '/a\\x2fb'; reading the string undoes only the outer layer.
    writeString(text, entity->fullName());
    text += ')';
  } else {
    // The form with an address is for people: `Reader` takes only "None" or an entity path.
    text += target ? format("<%s at %p>", target->fwkType()->spec().name, static_cast<void*>(target.ptr())) : "None";
  }
}

void write(std::string& text, KivType const& type, void const* value) {
  switch (type.kind()) {
    case TypeKind::boolean: text += *static_cast<bool const*>(value) ? "True" : "False"; return;
    case TypeKind::unsignedInteger:
    case TypeKind::address: text += std::to_string(loadInteger(type, value)); return;
    case TypeKind::signedInteger: text += std::to_string(static_cast<S64>(loadInteger(type, value))); return;
    case TypeKind::real: return writeReal(text, *static_cast<double const*>(value));
    case TypeKind::string: return writeString(text, *static_cast<String8 const*>(value));
    // A number without an enumerator is written like "Request::State(9)", which the reader
    // refuses.
    case TypeKind::enumeration: return writeString(text, enumeratorName(type, loadInteger(type, value)));
    case TypeKind::value: return writeFields(text, type, value);
    case TypeKind::object:
    case TypeKind::reactor:
    case TypeKind::entity: return writeReference(text, *static_cast<Reference const*>(value));
  }
}

} // namespace

String8 KivType::strep(void const* value) const {
  std::string text;
  write(text, *this, value);
  return text;
}

} // namespace Kiv

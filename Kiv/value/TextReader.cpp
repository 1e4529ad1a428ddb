// Reading the text form.
#include <Kiv/object/Entity.h>
#include <Kiv/value/Fields.h>
#include <Kiv/value/Text.h>

#include <charconv>
#include <cinttypes>

namespace Kiv {

namespace {

/// A field's number lies outside its limits. The message already names the field.
class LimitException : public RangeException {
  using RangeException::RangeException;
};

// Reads by recursive descent, one method for each form. It moves the caller's position itself, so
// after an exception that position shows how far the reading came.
class Reader {
public:
  Reader(TextPosition& position, TextPosition end) : position_(position), end_(end) {}

  /// Whether a reference read so far led to where nothing stands.
  bool namedNothing() const { return namedNothing_; }

  // `value` must already hold a live object of the type, since strings and references are assigned
  // to, not constructed.
  void read(KivType const& type, void* value) {
    skipSpace();
    switch (type.kind()) {
      case TypeKind::boolean: *static_cast<bool*>(value) = boolean(); return;
      case TypeKind::unsignedInteger:
      case TypeKind::signedInteger:
      case TypeKind::address: return store(type, value, integer());
      case TypeKind::real: *static_cast<double*>(value) = real(); return;
      case TypeKind::string: *static_cast<String8*>(value) = string(); return;
      case TypeKind::enumeration: return storeInteger(type, value, enumerator(type, string()));
      // Limits are checked once all fields are in, so fields that the text leaves out are held to
      // them as well.
      case TypeKind::value: fields(type, value); return checkLimits(type, value);
      case TypeKind::object:
      case TypeKind::reactor:
      case TypeKind::entity: *static_cast<Reference*>(value) = reference(type); return;
    }
  }

  void need(std::string_view pattern) {
    for (char const wanted : pattern) {
      // A blank also matches no space at all: "Entity (" accepts both "Entity(" and "Entity  (".
      if (wanted == ' ') {
        skipSpace();
      } else if (!accept({&wanted, 1})) {
        fail("\"" + String8(pattern) + "\"");
      }
    }
  }

private:
  // Sign and magnitude stay apart so that one form covers the largest U64 as well as the smallest
  // S64.
  struct Integer {
    bool negative;
    U64 magnitude;

    U64 bits() const { return negative ? -magnitude : magnitude; }
    bool fits(KivType const& type) const {
      // For one byte this is 255. A signed type then takes up to 127, or 128 after a minus sign,
      // so -128 fits and 128 does not.
      U64 const allOnes = ~U64{0} >> (64 - 8 * type.size());
      if (type.kind() == TypeKind::signedInteger) return magnitude <= allOnes / 2 + negative;
      // The only negative text that an unsigned type takes is "-0".
      return magnitude <= (negative ? 0 : allOnes);
    }
  };

  std::string_view rest() const { return {position_, end_}; }

  [[noreturn]] void fail(String8 const& expected) const {
    throwRangeException("expected " + expected + (rest().empty() ? " at the end" : " at: ") + rest().substr(0, 32));
  }

  // If only white space is left, the search returns `npos`, and the minimum stops at the end.
  void skipSpace() { position_ += std::min(rest().find_first_not_of(" \t\n\r\f\v"), rest().size()); }

  bool accept(std::string_view word) {
    if (!rest().starts_with(word)) return false;
    position_ += word.size();
    return true;
  }

  void consume(std::from_chars_result result, char const* what) {
    if (result.ec == std::errc::result_out_of_range) throwRangeException(format("%s out of range", what));
    if (result.ec != std::errc()) fail(what);
    // The position moves only on success, so the message from `fail` quotes the text from where
    // the number should have begun.
    position_ = result.ptr;
  }

  bool boolean() {
    if (accept("True")) return true;
    if (!accept("False")) fail("True or False");
    return false;
  }

  Integer integer() {
    Integer number{accept("-"), 0};
    // `from_chars` takes no "0x" itself, so the prefix is consumed here, after the sign: "-0x10"
    // is -16.
    int const base = accept("0x") ? 16 : 10;
    consume(std::from_chars(position_, end_, number.magnitude, base), "integer");
    return number;
  }

  static void store(KivType const& type, void* value, Integer number) {
    if (!number.fits(type)) {
      throwRangeException(
          format("%s%" PRIu64 " does not fit in %s", number.negative ? "-" : "", number.magnitude, type.spec().name));
    }
    storeInteger(type, value, number.bits());
  }

  double real() {
    double number = 0;
    consume(std::from_chars(position_, end_, number), "number");
    return number;
  }

  String8 string() {
    skipSpace();
    // The string ends at the kind of quote it began with, and the other kind is an ordinary byte
    // within it.
    std::string_view const quote = rest().starts_with('"') ? "\"" : "'";
    if (!accept(quote)) fail("a quoted string");
    std::string bytes;
    while (!accept(quote)) {
      // This must come before the next byte is read, or an unclosed string would run past the end.
      if (position_ == end_) fail("the closing quote");
      // `escaped` consumes an escaped quote whole, so the loop condition never takes it for the
      // closing one.
      bytes += accept("\\") ? escaped() : *position_++;
    }
    return bytes;
  }

  char escaped() {
    if (accept("n")) return '\n';
    if (accept("r")) return '\r';
    if (accept("t")) return '\t';
    for (char const* itself : {"\\", "'", "\""}) {
      if (accept(itself)) return *itself;
    }
    U8 byte = 0;
    // Exactly two hexadecimal digits are needed. The size is tested first because `from_chars` is
    // given two bytes to look at, and comparing the end pointer rejects "\x4g".
    if (!accept("x") || rest().size() < 2 || std::from_chars(position_, position_ + 2, byte, 16).ptr != position_ + 2) {
      fail("an escape sequence");
    }
    position_ += 2;
    return static_cast<char>(byte);
  }

  /// A path where nothing stands reads as null, as "None" does: what it named may have gone meanwhile. It is noted all
  /// the same, since a key so written names no member.
  Reference reference(KivType const& type) {
    if (accept("None")) return nullptr;
    TextPosition const start = position_;
    need("Entity (");
    String8 const path = string();
    need(" )");
    // `entity` follows absolute paths only, so a relative one counts as leading nowhere.
    auto const found = entity(path);
    // Once set it stays set, so one missing target anywhere within a value marks the whole value.
    namedNothing_ = namedNothing_ || !found;
    if (found && !found->fwkType()->isA(&type)) {
      String8 const text(std::string_view(start, position_));
      throw TypeException("cannot convert " + text + " to " + type.spec().name + ": it is a " +
                          found->fwkType()->spec().name);
    }
    return found;
  }

  void fields(KivType const& type, void* value) {
    if (type.spec().bare) {
      return forEachField(type, value, [&](KivAttr const& field, void* at) { deserializeAttr(type, field, at); });
    }
    need(" Value ( '" + String8(type.fullName()) + "' , ** {");
    // Omitted values go in before the text is read, so whatever the text names replaces them. A
    // field with no omitted value keeps what `value` held before.
    forEachField(type, value, [](KivAttr const& field, void* at) {
      if (!field.spec().omitted) return;
      Any const omitted = field.spec().omitted(nullptr, nullptr);
      ValueOps const& ops = *field.type()->spec().ops;
      ops.destroy(at);
      ops.copy(at, omitted.data());
    });
    for (bool first = true;; first = false) {
      skipSpace();
      if (position_ == end_) throwRangeException("premature end of value type " + String8(type.name()));
      // The brace is tested before the comma. So "{}" is accepted, while a comma after the last
      // field fails because a quoted name must follow it.
      if (accept("}")) return need(" ) ");
      if (!first) need(", ");
      String8 const key = string();
      need(" : ");
      KivAttr const* field = type.attr(key);
      // An attribute that is not stored has no place in the value to write to.
      if (!field || !field->is(Trait::stored)) {
        throwRangeException(String8(type.name()) + " has no such attribute: " + key);
      }
      deserializeAttr(type, *field, static_cast<char*>(value) + field->spec().offset);
    }
  }

  /// Reads one field. An error says which.
  void deserializeAttr(KivType const& owner, KivAttr const& field, void* value) try {
    KivType const& type = *field.type();
    char const* const limitMessage = field.spec().limits.message;
    bool const isInteger = type.kind() == TypeKind::unsignedInteger || type.kind() == TypeKind::signedInteger;
    if (!isInteger) return read(type, value);

    skipSpace();
    Integer const number = integer();
    // A truncating type skips the range check and keeps the low bits: 300 in a U8 field becomes
    // 44.
    if (owner.spec().truncating) return storeInteger(type, value, number.bits());
    // A number too wide for the field is also outside its limits, so it gets the field's own
    // message and not the general one about fitting.
    if (limitMessage && !number.fits(type)) throw LimitException(limitMessage);
    store(type, value, number);
  } catch (LimitException const& error) {
    // Rethrown as a plain range exception, it gets no attribute name here, but the fields that
    // enclose this value still add theirs.
    throwRangeException(error.text());
  } catch (RangeException const& error) {
    throwRangeException(error.text() + " (attribute '" + field.name() + "')");
  }

  TextPosition& position_;
  TextPosition const end_;
  bool namedNothing_ = false;
};

} // namespace

void readText(KivType const& type, void* value, TextPosition& position, TextPosition end) {
  Reader(position, end).read(type, value);
}

Any strepToValue(KivType const& type, String8 const& text, bool* namesNothing) {
  Any value = type.defaultValue();
  TextPosition position = text.begin();
  Reader reader(position, text.end());
  reader.read(type, value.data());
  // White space after a number is junk too, while a value in braces consumes what follows its
  // closing parenthesis. The column counts from 0.
  if (position != text.end()) {
    throwRangeException(
        format("junk at column %" PRId64 " deserializing %s", S64{position - text.begin()}, text.c_str()));
  }
  // This is reached only on success; after an exception the caller's flag is unchanged.
  if (namesNothing) *namesNothing = reader.namedNothing();
  return value;
}

void needString(TextPosition& position, TextPosition end, std::string_view pattern) {
  Reader(position, end).need(pattern);
}

} // namespace Kiv

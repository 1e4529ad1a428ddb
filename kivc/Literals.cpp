// Checking literals against types, and spelling them in C++.
#include <kivc/Literals.h>
#include <kivc/Spelling.h>

#include <algorithm>
#include <charconv>

namespace kivc {

namespace {

[[noreturn]] void mismatch(Literal const& literal, Type const& type) {
  fail(literal.at, "{} is no value of type '{}'", literal.text, type.fullName());
}

std::string integerCode(Literal const& literal, Type const& type, Type const& constants) {
  std::int64_t const number = integerOf(literal, &constants);
  checkFits(number, type, literal.at);
  // A hexadecimal literal keeps its spelling. A constant's name, or a negative hexadecimal number,
  // becomes a decimal number.
  return literal.text.starts_with("0x") ? literal.text : std::to_string(number);
}

std::string realCode(Literal const& literal, Type const& type) {
  if (literal.text == "infinity") return "Kiv::infinity";
  if (literal.text == "-infinity") return "-Kiv::infinity";
  // The added `.0` makes the C++ literal a floating one: 3 becomes `3.0` and 0x10 becomes `16.0`.
  if (literal.kind == Token::integer) return fmt::format("{}.0", integerOf(literal));
  if (literal.kind != Token::real || literal.text.find_first_not_of("-.0123456789") != std::string::npos) {
    mismatch(literal, type);
  }
  return literal.text;
}

std::string wrapperCode(Literal const& literal, Type const& type, Type const& context) {
  // A wrapper must have an attribute called `value`, since the pointer is dereferenced unchecked.
  Attr const& field = *type.ownAttr("value");
  bool const isInteger = field.use.type->kind == Type::integer;
  // For an integer field, names are looked up among the constants of the wrapper itself and not
  // among those of the context.
  std::string const inner =
      isInteger ? integerCode(literal, *field.use.type, type) : literalCode(literal, field.use, context);
  if (field.limits) {
    // Computes the number again, because `inner` is already text. Both limits are themselves
    // allowed. The check against the size of the field has come first, so its message wins when
    // both fail.
    std::int64_t const number = integerOf(literal, &type);
    if (number < field.limits->min || number > field.limits->max) fail(literal.at, "{}", field.limits->message);
  }
  return fmt::format("{}({})", spell(type, context), inner);
}

} // namespace

std::int64_t integerOf(Word const& literal, Type const* constants) {
  Attr const* constant = constants ? constants->ownAttr(literal.text) : nullptr;
  // The value is resolved without `constants`, so a constant must be given as a number and cannot
  // name another constant.
  if (constant && constant->form == Attr::constant) return integerOf(*constant->value);

  std::string_view digits = literal.text;
  bool const negative = digits.starts_with('-');
  digits.remove_prefix(negative);
  bool const hexadecimal = digits.starts_with("0x");
  digits.remove_prefix(hexadecimal ? 2 : 0);
  std::int64_t number = 0;
  auto const [end, error] = std::from_chars(digits.begin(), digits.end(), number, hexadecimal ? 16 : 10);
  // The second test rejects trailing characters, as in `12ab`. The sign is taken off before
  // parsing, so the magnitude must fit in 63 bits and the lowest 64-bit value, whose magnitude is
  // one larger, is refused.
  if (error != std::errc() || end != digits.end()) fail(literal.at, "expected an integer of at most 63 bits");
  return negative ? -number : number;
}

void checkFits(std::int64_t number, Type const& type, Location at) {
  // Shifts a word of ones down to the largest value. One signed byte shifts by 57 and gives 127,
  // so the range is -128 to 127; one unsigned byte shifts by 56 and gives 255. Eight bytes lose
  // one bit even when unsigned, because the result must fit in an int64.
  auto const max =
      static_cast<std::int64_t>(~std::uint64_t{0} >> (64 - 8 * type.size + (type.isSigned || type.size == 8)));
  if (number > max || number < (type.isSigned ? -max - 1 : 0)) fail(at, "{} does not fit in {}", number, type.code);
}

std::string literalCode(Literal const& literal, TypeUse const& use, Type const& context) {
  Type const& type = *use.type;
  switch (type.kind) {
    case Type::boolean:
      if (literal.text != "true" && literal.text != "false") mismatch(literal, type);
      return literal.text;
    case Type::integer: return integerCode(literal, type, context);
    case Type::real: return realCode(literal, type);
    case Type::string:
      if (literal.text[0] != '"') mismatch(literal, type);
      // The text goes into the generated C++ unchanged, so characters that would need an escape
      // there are refused.
      if (std::ranges::any_of(literal.text, [](char c) { return c < ' ' || c == '\\'; })) {
        fail(literal.at, "a string holds only printable characters, and no backslash");
      }
      return literal.text;
    case Type::enumeration:
      if (!type.ownAttr(literal.text)) mismatch(literal, type);
      return spellEnumerator(*type.ownAttr(literal.text), context);
    case Type::value:
      if (!type.has(Trait::wrapper)) mismatch(literal, type);
      return wrapperCode(literal, type, context);
    default:
      // The remaining kinds have one literal, `null`.
      if (literal.text != "null") mismatch(literal, type);
      return "nullptr";
  }
}

} // namespace kivc

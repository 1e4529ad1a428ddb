// The tokens of the declaration language.
#include <kivc/Lexer.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace kivc {

namespace {

// The parameter is an unsigned char because the functions of cctype are undefined for negative
// values, which a plain char gives for bytes of 0x80 and up where it is signed.
bool isDigit(unsigned char c) { return std::isdigit(c); }
bool isSpace(unsigned char c) { return std::isspace(c); }
bool isNamePart(unsigned char c) { return std::isalnum(c) || c == '_'; }

/// The character with which `text` begins, for a report: a printable one in quotes, any other as its code point, and a
/// byte that begins no UTF-8 character as that byte.
std::string spelledCharacter(std::string_view text) {
  // `text` must not be empty.
  auto const lead = static_cast<unsigned char>(text[0]);
  if (lead >= 0x20 && lead < 0x7f) return fmt::format("character '{}'", text[0]);
  std::optional<char32_t> const point = characterAt(text);
  if (!point) return fmt::format("byte 0x{:02X}, which begins no UTF-8 character", lead);
  return fmt::format("character U+{:04X}", static_cast<std::uint32_t>(*point));
}

} // namespace

void failUnclosed(Location opening) {
  char const bracket = opening.source->text[opening.offset];
  std::string_view const brackets = "{}()[]";
  // Openers stand at even places with their closer right after them, so half the index picks the
  // name: `(` is at 2, which gives names[1], "parenthesis", and the closer at 3. The character at
  // `opening` must be one of the three openers.
  std::size_t const index = brackets.find(bracket);
  char const* const names[] = {"brace", "parenthesis", "bracket"};
  fail(Note{opening, fmt::format("this {} is not closed", names[index / 2])}, endOf(*opening.source),
       "the file ends before the '{}' at {} is closed: add its '{}'", bracket, placeOf(opening), brackets[index + 1]);
}

std::string_view Lexer::take(std::size_t count) {
  // substr cuts the count down to what is left, so a count too large, or npos from a failed find,
  // takes the rest and offset_ never passes the end.
  std::string_view const taken = rest().substr(0, count);
  offset_ += taken.size();
  return taken;
}

std::string_view Lexer::takeWhile(auto predicate) {
  std::string_view const text = rest();
  return take(std::ranges::find_if_not(text, predicate) - text.begin());
}

std::string_view Lexer::takeLine() { return take(rest().find('\n')); }

Doc Lexer::skipSpaceAndComments() {
  Doc doc;
  for (takeWhile(isSpace); rest().starts_with("//"); takeWhile(isSpace)) {
    std::string_view line = takeLine();
    // In the header a trailing backslash would swallow the next line.
    line = line.substr(0, line.find_last_not_of("\\ \t\r") + 1);
    // Ordinary comments and blank lines between `///` lines are skipped without ending the doc, so
    // the lines around them are joined.
    if (line.starts_with("///")) doc.emplace_back(line.substr(3));
  }
  return doc;
}

Token::Kind Lexer::number() {
  // Takes letters as well, so `0x1F` is one token, and so is `12ab`, which integerOf later
  // rejects.
  takeWhile(isNamePart);
  // A point belongs to the number just when a digit follows: `2.5` is a real, while `1..5` gives
  // the integer 1 and leaves `..` for the next token.
  if (rest().size() < 2 || rest()[0] != '.' || !isDigit(rest()[1])) return Token::integer;
  take(1);
  takeWhile(isDigit);
  return Token::real;
}

void Lexer::skipQuoted() {
  Location const start = here();
  std::string_view const quote = take(1);
  while (!rest().starts_with(quote)) {
    if (rest().empty() || rest()[0] == '\n') fail(start, "this quote is not closed");
    // A backslash takes the next character with it, so an escaped quote does not end the text.
    take(rest()[0] == '\\' ? 2 : 1);
  }
  take(1);
}

Token Lexer::next() {
  Token token;
  token.doc = skipSpaceAndComments();
  token.at = here();
  std::string_view const text = rest();
  if (text.empty()) {
    token.at = endOf(source_);
    return token;
  }

  if (isDigit(text[0])) {
    token.kind = number();
  } else if (isNamePart(text[0])) {
    token.kind = Token::name;
    takeWhile(isNamePart);
  } else if (text.starts_with("/*")) {
    fail(here(), "block comments are not part of the language; use //");
  } else if (text[0] == '"') {
    token.kind = Token::string;
    skipQuoted();
  } else if (std::string_view("{}()[]:;,=./-").find(text[0]) != std::string_view::npos) {
    token.kind = Token::symbol;
    take(text.starts_with("::") || text.starts_with("..") || text.starts_with("=>") ? 2 : 1);
  } else {
    fail(here(), "unexpected {}", spelledCharacter(text));
  }
  // The text is what was consumed since the token began, so a string keeps its quotes.
  token.text = text.substr(0, offset_ - token.at.offset);
  return token;
}

std::string Lexer::nativeBlock(Location opening) {
  // Goes back to just behind the brace, so anything read past it is read again as C++.
  offset_ = opening.offset + 1;
  std::string_view const text = rest();
  for (int depth = 1; depth > 0;) {
    if (rest().empty()) failUnclosed(opening);
    if (rest().starts_with("//")) {
      takeLine();
    } else if (rest().starts_with("/*")) {
      take(rest().find("*/"));
    } else if (isDigit(rest()[0])) {
      // Takes a number whole, since the separator in `1'000` would otherwise look like an opening
      // quote.
      takeWhile([](unsigned char c) { return isNamePart(c) || c == '\''; });
    } else if (rest()[0] == '"' || rest()[0] == '\'') {
      skipQuoted();
    } else {
      depth += (rest()[0] == '{') - (rest()[0] == '}');
      take(1);
    }
  }
  // offset_ is now behind the closing brace. With the opening at 10 and the block `{ab}` it is 14,
  // and 14 - 10 - 2 leaves the two characters between the braces.
  return std::string(text.substr(0, offset_ - opening.offset - 2));
}

} // namespace kivc

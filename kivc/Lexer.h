// Cuts a declaration file into tokens.
#pragma once

#include <kivc/Source.h>

#include <vector>

namespace kivc {

/// The lines of a `///` comment, without the slashes.
using Doc = std::vector<std::string>;

struct Token : Word {
  enum Kind { name, integer, real, string, symbol, end };
  Kind kind = end;
  Doc doc; ///< What stood before it.
};

/// Reports that the file ends before the bracket at `opening`, one of "{([", is closed: at the end, with a note at
/// the bracket.
[[noreturn]] void failUnclosed(Location opening);

class Lexer {
public:
  explicit Lexer(Source const& source) : source_(source) {}

  Token next();

  /// The C++ text up to the brace that closes the one just read, which stands at `opening`.
  std::string nativeBlock(Location opening);

private:
  std::string_view rest() const { return std::string_view(source_.text).substr(offset_); }
  Location here() const { return {&source_, offset_}; }
  std::string_view take(std::size_t count);
  std::string_view takeWhile(auto predicate);
  std::string_view takeLine();
  Doc skipSpaceAndComments();
  Token::Kind number();
  void skipQuoted();

  Source const& source_;
  std::size_t offset_ = 0;
};

} // namespace kivc

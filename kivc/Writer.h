// Lays out generated C++ so that a person can read it.
#pragma once

#include <kivc/Lexer.h>

namespace kivc {

/// Whether the first line of `text` that is not empty is "public:", "protected:" or "private:".
bool isAccessLabel(std::string_view text);

class Writer {
public:
  /// One line at the present depth. A line that is too long is broken after its commas.
  template <class... Arguments>
  void line(fmt::format_string<Arguments...> pattern, Arguments&&... arguments) {
    write(fmt::format(pattern, std::forward<Arguments>(arguments)...));
  }
  /// A line that ends in an opening bracket; what follows is indented until `close`.
  template <class... Arguments>
  void open(fmt::format_string<Arguments...> pattern, Arguments&&... arguments) {
    line(pattern, std::forward<Arguments>(arguments)...);
    ++depth_;
    atStart_ = true;
  }
  void close(std::string_view text);
  /// Such as "public:".
  void label(std::string_view text);
  /// An empty line before whatever comes next, unless that begins or ends a block.
  void gap() { gapWanted_ = true; }

  void doc(Doc const& doc);
  /// `head { statements }` and then `tail`, on one line if it fits.
  void function(std::string const& head, std::vector<std::string> const& statements, std::string_view tail = "");
  /// Hand-written text, moved as a whole to the present depth. In a class, its access labels stand where the
  /// generated ones do, whatever their indentation.
  void verbatim(std::string_view text);
  /// Leaves the present namespace for `scope`, unless it is that one.
  void enter(std::string const& scope);

  std::string const& text() const { return text_; }

private:
  void write(std::string_view line);
  void put(std::size_t indent, std::string_view line);

  std::string text_;
  std::string scope_;
  std::size_t depth_ = 0;
  bool atStart_ = true;
  bool gapWanted_ = false;
};

} // namespace kivc

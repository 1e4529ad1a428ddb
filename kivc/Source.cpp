// The form of an error report.
#include <kivc/Source.h>

#include <algorithm>

namespace kivc {

namespace {

/// A byte that continues a UTF-8 character, which takes no column of its own.
bool continuesCharacter(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

/// The line as it is shown: a control character, which would not show or would end the report, stands as U+FFFD.
std::string shown(std::string_view line) {
  std::string text;
  for (char const c : line) {
    auto const code = static_cast<unsigned char>(c);
    text += (code < 0x20 && c != '\t') || code == 0x7f ? "\uFFFD" : std::string(1, c);
  }
  return text;
}

std::string report(Location at, std::string const& message) {
  std::string_view const text = at.source->text;
  std::string_view const before = text.substr(0, at.offset);
  std::size_t const start = before.rfind('\n') + 1;
  // Columns count characters. The caret's line has the source's tabs where it has them, so that a tab of any width
  // leads to the same place in both.
  std::string margin;
  for (char const c : before.substr(start)) {
    if (!continuesCharacter(c)) margin += c == '\t' ? '\t' : ' ';
  }
  return fmt::format("{}:{}:{}: error: {}\n{}\n{}^", at.source->path, std::ranges::count(before, '\n') + 1,
                     margin.size() + 1, message, shown(text.substr(start, text.find('\n', start) - start)), margin);
}

} // namespace

Error::Error(Location at, std::string const& message) : std::runtime_error(report(at, message)) {}

} // namespace kivc

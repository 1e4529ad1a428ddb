// The form of an error report.
#include <kivc/Source.h>

#include <algorithm>

namespace kivc {

namespace {

std::string report(Location at, std::string const& message) {
  std::string_view const text = at.source->text;
  std::string_view const before = text.substr(0, at.offset);
  std::size_t const start = before.rfind('\n') + 1;
  std::size_t const column = at.offset - start;
  return fmt::format("{}:{}:{}: error: {}\n{}\n{}^", at.source->path, std::ranges::count(before, '\n') + 1, column + 1,
                     message, text.substr(start, text.find('\n', start) - start), std::string(column, ' '));
}

} // namespace

Error::Error(Location at, std::string const& message) : std::runtime_error(report(at, message)) {}

} // namespace kivc

// Declaration files, places in them, and errors about those places.
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string>

namespace kivc {

struct Source {
  std::string path;
  std::string text;
};

struct Location {
  Source const* source = nullptr;
  std::size_t offset = 0;
};

/// A name or a literal as it was written.
struct Word {
  std::string text;
  Location at;
};

/// `what()` is the whole report: "file:line:column: error: message", the line, and a caret.
class Error : public std::runtime_error {
public:
  Error(Location at, std::string const& message);
};

template <class... Arguments>
[[noreturn]] void fail(Location at, fmt::format_string<Arguments...> message, Arguments&&... arguments) {
  throw Error(at, fmt::format(message, std::forward<Arguments>(arguments)...));
}

} // namespace kivc

// Declaration files, places in them, and errors about those places.
#pragma once

#include <fmt/format.h>

#include <optional>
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

/// "line:column" of `at`, both from 1; columns count characters, not bytes.
std::string placeOf(Location at);

/// Just after the last character of `source` that is not a blank: where a report of what the file lacks at its end
/// points, on a line that shows what came last.
Location endOf(Source const& source);

/// The code point of the UTF-8 character with which `text` begins, and nothing where its first bytes form none.
std::optional<char32_t> characterAt(std::string_view text);

/// A name or a literal as it was written.
struct Word {
  std::string text;
  Location at;
};

/// A second place that a report shows, such as where a name that is declared again was declared first.
struct Note {
  Location at;
  std::string message;
};

/// The note of a name that is declared again.
inline Note firstDeclared(Location at) { return {at, "first declared here"}; }

/// `what()` is the whole report: "file:line:column: error: message", the line, and a caret; then a note in the same
/// form, if there is one.
class Error : public std::runtime_error {
public:
  Error(Location at, std::string const& message, std::optional<Note> const& note = std::nullopt);
};

template <class... Arguments>
[[noreturn]] void fail(Location at, fmt::format_string<Arguments...> message, Arguments&&... arguments) {
  throw Error(at, fmt::format(message, std::forward<Arguments>(arguments)...));
}

template <class... Arguments>
[[noreturn]] void fail(Note const& note, Location at, fmt::format_string<Arguments...> message,
                       Arguments&&... arguments) {
  throw Error(at, fmt::format(message, std::forward<Arguments>(arguments)...), note);
}

} // namespace kivc

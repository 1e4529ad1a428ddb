// The form of an error report: the place as line and column, the line, and a caret under the place.
#include <kivc/Source.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace kivc {

namespace {

/// A byte that continues a UTF-8 character, which takes no column of its own.
bool continuesCharacter(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

struct Width {
  char32_t first, last;
  std::size_t columns;
};

/// The characters that a terminal shows other than one column wide: combining marks and other marks that take none,
/// and the wide ideographs, syllables, full-width forms and pictographs that take two. These are the blocks that
/// matter in a declaration file's strings and comments; any other character counts as one.
constexpr std::array<Width, 17> unusualWidths = {{
    {0x0300, 0x036f, 0},
    {0x1100, 0x115f, 2},
    {0x200b, 0x200f, 0},
    {0x2e80, 0x303e, 2},
    {0x3041, 0x33ff, 2},
    {0x3400, 0x4dbf, 2},
    {0x4e00, 0x9fff, 2},
    {0xa000, 0xa4cf, 2},
    {0xac00, 0xd7a3, 2},
    {0xf900, 0xfaff, 2},
    {0xfe00, 0xfe0f, 0},
    {0xfe30, 0xfe4f, 2},
    {0xff00, 0xff60, 2},
    {0xffe0, 0xffe6, 2},
    {0x1f300, 0x1f64f, 2},
    {0x1f900, 0x1f9ff, 2},
    {0x20000, 0x3fffd, 2},
}};

/// How many columns a terminal gives the character with which `text` begins. A byte that begins no character is
/// shown as one replacement character.
std::size_t columnsOf(std::string_view text) {
  char32_t const point = characterAt(text).value_or(0xfffd);
  auto const found = std::ranges::find_if(unusualWidths, [&](Width w) { return w.first <= point && point <= w.last; });
  return found == unusualWidths.end() ? 1 : found->columns;
}

/// The line as it is shown: a control character, which would not show or would end the report, stands as U+FFFD.
std::string shown(std::string_view line) {
  std::string text;
  for (char const c : line) {
    auto const code = static_cast<unsigned char>(c);
    text += (code < 0x20 && c != '\t') || code == 0x7f ? "\uFFFD" : std::string(1, c);
  }
  return text;
}

std::size_t lineStart(Location at) { return std::string_view(at.source->text).substr(0, at.offset).rfind('\n') + 1; }

std::size_t columnOf(Location at) {
  std::string_view const before = std::string_view(at.source->text).substr(0, at.offset).substr(lineStart(at));
  return std::ranges::count_if(before, [](char c) { return !continuesCharacter(c); }) + 1;
}

std::string report(Location at, std::string_view kind, std::string const& message) {
  std::string_view const text = at.source->text;
  std::size_t const start = lineStart(at);
  // The caret's line has the source's tabs where it has them, so that a tab of any width leads to the same place in
  // both, and as many blanks for every other character as the terminal gives it columns.
  std::string margin;
  for (std::size_t i = start; i < at.offset; ++i) {
    if (text[i] == '\t') {
      margin += '\t';
    } else if (!continuesCharacter(text[i])) {
      margin.append(columnsOf(text.substr(i)), ' ');
    }
  }
  return fmt::format("{}:{}: {}: {}\n{}\n{}^", at.source->path, placeOf(at), kind, message,
                     shown(text.substr(start, text.find('\n', start) - start)), margin);
}

} // namespace

std::string placeOf(Location at) {
  return fmt::format("{}:{}", std::ranges::count(std::string_view(at.source->text).substr(0, at.offset), '\n') + 1,
                     columnOf(at));
}

Location endOf(Source const& source) { return {&source, source.text.find_last_not_of(" \t\r\n\f\v") + 1}; }

std::optional<char32_t> characterAt(std::string_view text) {
  auto const lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return lead;
  // A sequence of 2 to 4 bytes: the lead's high bits count them, and each byte after it carries 6 bits.
  int const length = lead < 0xc2 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf5 ? 4 : 0;
  bool whole = length > 0 && std::ssize(text) >= length;
  char32_t point = lead & (0x7f >> length);
  for (int i = 1; whole && i < length; ++i) {
    auto const next = static_cast<unsigned char>(text[i]);
    whole = (next & 0xc0) == 0x80;
    point = point << 6 | (next & 0x3f);
  }
  char32_t const least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (!whole || point < least[length] || point > 0x10ffff) return std::nullopt;
  return point;
}

Error::Error(Location at, std::string const& message, std::optional<Note> const& note)
    : std::runtime_error(report(at, "error", message) + (note ? "\n" + report(note->at, "note", note->message) : "")) {}

} // namespace kivc

// Indentation, empty lines and line breaks.
#include <kivc/Writer.h>

#include <algorithm>
#include <utility>

namespace kivc {

namespace {

// Turns calls that name lines, blocks and labels into indented text. All text goes through `put`,
// which indents it and first writes an empty line if `gap` asked for one. Only `write` breaks long
// lines; `close`, `label` and `verbatim` hand theirs to `put` as they are. `atStart_` and
// `gapWanted_` carry over from call to call, so the order of calls decides where empty lines
// appear.
constexpr std::size_t lineWidth = 120;
constexpr std::size_t indentWidth = 2;
constexpr auto npos = std::string_view::npos;

/// The blank at which to break `line` so that at most `room` characters stay: after the last comma that is in no
/// string.
std::size_t breakIn(std::string_view line, std::size_t room) {
  // A line that fits, or that has no such comma, gives npos, which ends the loop in `write`.
  std::size_t last = npos;
  bool quoted = false;
  for (std::size_t i = 0; line.size() > room && i < room; ++i) {
    quoted ^= line[i] == '"';
    if (!quoted && line.substr(i).starts_with(", ")) last = i + 1;
  }
  return last;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::string_view const line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(line.size() + 1, text.size()));
    lines.push_back(line.substr(0, line.find_last_not_of(" \t\r") + 1));
  }
  return lines;
}

} // namespace

bool isAccessLabel(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(" \n"), line.size()));
  line = line.substr(0, line.find('\n'));
  return line == "public:" || line == "protected:" || line == "private:";
}

void Writer::put(std::size_t indent, std::string_view line) {
  // The wish is used up even where a block has just begun and no empty line is written.
  if (std::exchange(gapWanted_, false) && !atStart_) text_ += '\n';
  atStart_ = false;
  text_.append(indent, ' ').append(line) += '\n';
}

void Writer::write(std::string_view line) {
  std::size_t indent = depth_ * indentWidth;
  // A comment stays whole, because its second part would no longer be behind the slashes.
  for (std::size_t end; !line.starts_with("//") && (end = breakIn(line, lineWidth - indent)) != npos;) {
    put(indent, line.substr(0, end));
    line.remove_prefix(end + 1);
    indent = (depth_ + 2) * indentWidth;
  }
  put(indent, line);
}

void Writer::close(std::string_view text) {
  gapWanted_ = false;
  put(--depth_ * indentWidth, text);
}

void Writer::label(std::string_view text) {
  gap();
  put((depth_ - 1) * indentWidth, text);
  // So a gap asked for right after the label adds no empty line.
  atStart_ = true;
}

void Writer::doc(Doc const& doc) {
  for (std::string const& text : doc) line("///{}", text);
}

void Writer::function(std::string const& head, std::vector<std::string> const& statements, std::string_view tail) {
  if (statements.empty()) return line("{} {{}}{}", head, tail);
  std::string const whole = fmt::format("{} {{ {} }}{}", head, statements[0], tail);
  if (statements.size() == 1 && depth_ * indentWidth + whole.size() <= lineWidth) return write(whole);
  open("{} {{", head);
  for (std::string const& statement : statements) write(statement);
  close(fmt::format("}}{}", tail));
}

void Writer::verbatim(std::string_view text) {
  std::vector<std::string_view> const lines = linesOf(text);
  std::size_t margin = npos;
  for (std::string_view const line : lines) {
    // An empty line gives npos here, the largest value, and so does not affect the margin.
    if (!isAccessLabel(line)) margin = std::min(margin, line.find_first_not_of(' '));
  }
  for (std::string_view const line : lines) {
    if (line.empty()) {
      gap();
    } else if (isAccessLabel(line) && depth_ > 0) {
      label(line.substr(line.find_first_not_of(' ')));
    } else {
      // At depth 0 an access label gets here too. It may be indented less than the margin, and the
      // minimum keeps its text from being cut.
      put(depth_ * indentWidth, line.substr(std::min(margin, line.find_first_not_of(' '))));
    }
  }
}

void Writer::enter(std::string const& scope) {
  gap();
  if (scope == scope_) return;
  if (!scope_.empty()) line("}}  // namespace {}", scope_);
  gap();
  if (!scope.empty()) line("namespace {} {{", scope);
  gap();
  scope_ = scope;
}

} // namespace kivc

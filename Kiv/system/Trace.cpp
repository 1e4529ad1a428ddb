// Which traces are on, and where they go.
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/Trace.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>
#include <optional>
#include <sstream>
#include <vector>

namespace Kiv {

namespace {

constexpr U32 allLevels = ~0U;
constexpr int significantDigits = 12;

TraceSink* currentSink = nullptr;

/// What a warning of a rule that cannot be read tells the reader to write instead.
constexpr char ruleForm[] = "a rule is FACILITY or FACILITY/LEVELS, such as Ham/0-7 or Fru*, where LEVELS are digits, "
                            "upward ranges of them such as 0-7, or *; rules are separated by commas";

bool isDigit(char c) { return '0' <= c && c <= '9'; }

/// "0-37" is the levels 0 to 3, and 7; nothing where the text is none of digits, upward ranges and "*", or is empty,
/// as after a slash that nothing follows.
std::optional<U32> levelsOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  U32 levels = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char const first = text[i];
    if (first == '*') {
      levels = allLevels;
      continue;
    }
    char last = first;
    if (i + 1 < text.size() && text[i + 1] == '-') {
      if (i + 2 == text.size()) return std::nullopt;
      last = text[i += 2];
    }
    if (!isDigit(first) || !isDigit(last) || last < first) return std::nullopt;
    for (char digit = first; digit <= last; ++digit) levels |= 1U << (digit - '0');
  }
  return levels;
}

class Setting {
public:
  /// Never destroyed: destructors may still trace at exit.
  static Setting& get() {
    static Setting& setting = *new Setting(std::getenv("KIV_TRACE"), "KIV_TRACE");
    return setting;
  }

  String8 text() const { return text_; }

  /// A rule that cannot be read is left out, and where `source` names where the text comes from, a line on standard
  /// error says so. An empty rule, as between two commas, is none.
  void textIs(String8 const& text, char const* source) {
    text_ = text;
    rules_.clear();
    std::istringstream list(text.stdString());
    for (std::string rule; std::getline(list, rule, ',');) {
      if (rule.empty()) continue;
      auto const slash = rule.find('/');
      auto const levels = slash == rule.npos ? allLevels : levelsOf(std::string_view(rule).substr(slash + 1));
      if (levels && slash != 0) {
        rules_.push_back({rule.substr(0, slash), *levels});
      } else if (source) {
        std::fprintf(stderr, "%s: the trace rule '%s' cannot be read and is left out; %s\n", source, rule.c_str(),
                     ruleForm);
      }
    }
    publishLevelsInUse();
  }

  bool enabled(String8 const& facility, int level) const {
    for (Rule const& rule : rules_) {
      if ((rule.levels & (1U << level)) && ::fnmatch(rule.facilities.c_str(), facility.c_str(), 0) == 0) return true;
    }
    return false;
  }

  void publishLevelsInUse() const {
    U32 levels = coverageStream_ ? allLevels : 0;
    for (Rule const& rule : rules_) levels |= rule.levels;
    traceLevelsInUse_ = levels;
  }

private:
  struct Rule {
    std::string facilities;
    U32 levels;
  };

  Setting(String8 const& text, char const* source) { textIs(text, source); }

  String8 text_;
  std::vector<Rule> rules_;
};

String8 lineOf(TraceRecord const& record) {
  auto const place = format("%.6f %s/%d %s:%d %s: ", now(), record.facility.c_str(), record.level, record.file,
                            record.line, record.function);
  return place + record.text + "\n";
}

} // namespace

// All set at first, so that the first statement comes and reads the environment.
constinit U32 traceLevelsInUse_ = allLevels;
constinit CoverageStream coverageStream_;

TraceHandle::TraceHandle(String8 facility, bool switchOn) : facility_(std::move(facility)) {
  // The rest of the setting has been read once already, and told of what it could not read.
  if (switchOn) Setting::get().textIs(facility_ + "," + traceSetting(), nullptr);
}

bool TraceHandle::enabled(int level) const { return Setting::get().enabled(facility_, level); }

String8 traceSetting() { return Setting::get().text(); }
void traceSettingIs(String8 const& setting) { Setting::get().textIs(setting, "Kiv::traceSettingIs"); }
TraceSink* traceSinkIs(TraceSink* sink) { return std::exchange(currentSink, sink); }

CoverageStream& CoverageStream::operator=(std::ostream* stream) {
  stream_ = stream;
  Setting::get().publishLevelsInUse();
  return *this;
}

void traceHelper(String8 const& facility, String8 const& tag, String8 const& text, int level, bool levelOn,
                 char const* file, int line, char const* function) {
  TraceRecord const record{facility, tag, text, level, levelOn, file, line, function};
  if (coverageStream_) *coverageStream_ << lineOf(record);
  if (!levelOn) return;
  if (currentSink) return currentSink->onTrace(record);
  String8 const whole = lineOf(record);
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

TraceStatement::TraceStatement(TraceHandle& (*handle)(), int level) : error_(errno), level_(level), handle_(handle()) {
  if (handle_.enabled(level) || coverageStream_) {
    stream_ = new std::ostringstream;
    stream_->precision(significantDigits);
  }
  errno = error_;
}

TraceStatement::~TraceStatement() {
  delete stream_;
  errno = error_;
}

void TraceStatement::write(char const* file, int line, char const* function) const {
  String8 const text = static_cast<std::ostringstream*>(stream_)->view();
  traceHelper(handle_.facility(), "<unknown>", text, level_, handle_.enabled(level_), file, line, function);
}

} // namespace Kiv

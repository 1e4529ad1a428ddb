// Traces: lines for developers, switched on by facility and level.
//
//   KIV_TRACE='Fan/0-7,Cooling*/07,Sensor' ./agent
//
// A setting is a list of rules, separated by commas. Each has a shell pattern for facilities and, after a slash, levels
// from 0 to 9, upward ranges of them, or `*`; without levels it switches all of them on. A rule that cannot be read,
// such as `Fan/x-y` or `/3`, is left out, and a line on standard error names it and the form. The lines go to standard
// error.
#pragma once

#include <Kiv/object/String.h>

#include <ostream>

namespace Kiv {

/// Stands for one facility. Several handles may name the same.
class TraceHandle {
public:
  /// With `switchOn`, the facility is added to the setting.
  explicit TraceHandle(String8 facility, bool switchOn = false);

  String8 facility() const { return facility_; }
  bool enabled(int level) const;

private:
  String8 facility_;
};

/// At first, the environment variable `KIV_TRACE`.
String8 traceSetting();
void traceSettingIs(String8 const& setting);

struct TraceRecord {
  String8 facility;
  String8 tag;
  String8 text;
  int level;
  bool levelOn; ///< If not, the line was built only for the coverage stream.
  char const* file;
  int line;
  char const* function;
};

/// Takes the lines whose level is on, in place of standard error.
class TraceSink {
public:
  virtual ~TraceSink() = default;
  virtual void onTrace(TraceRecord const& record) = 0;
};
/// Null is standard error. Gives the sink that it replaces.
TraceSink* traceSinkIs(TraceSink* sink);

/// While a stream is assigned to it, every trace line is built and written there, whether its level is on or not.
class CoverageStream {
public:
  CoverageStream& operator=(std::ostream* stream);
  operator std::ostream*() const { return stream_; }

private:
  std::ostream* stream_ = nullptr;
};
extern CoverageStream coverageStream_;

void traceHelper(String8 const& facility, String8 const& tag, String8 const& text, int level, bool levelOn,
                 char const* file, int line, char const* function);

/// A bit for each level that some facility may want: all that a statement looks at while tracing is off.
extern U32 traceLevelsInUse_;

/// One run of a trace statement. It leaves `errno` as it found it.
class TraceStatement {
public:
  [[gnu::cold]] TraceStatement(TraceHandle& (*handle)(), int level);
  TraceStatement(TraceStatement const&) = delete;
  TraceStatement& operator=(TraceStatement const&) = delete;
  ~TraceStatement();

  /// Null if nobody wants the line.
  std::ostream* stream() const { return stream_; }
  void write(char const* file, int line, char const* function) const;

private:
  int error_;
  int level_;
  TraceHandle const& handle_;
  std::ostream* stream_ = nullptr;
};

} // namespace Kiv

/// Names the facility of a source file's trace statements. It stands outside all namespaces, or in the file's own.
#define KIV_TRACE_FACILITY(facility)                                                                                   \
  [[maybe_unused]] static ::Kiv::TraceHandle& _defaultTraceHandle() {                                                  \
    static auto& handle = *new ::Kiv::TraceHandle(facility, false); /* Destructors may still trace at exit. */         \
    return handle;                                                                                                     \
  }                                                                                                                    \
  static_assert(true)

/// `KIV_TRACE(7, "wrote " << count << " words")`. The text is not evaluated unless somebody wants it.
#define KIV_TRACE(level, text) KIV_TRACE_AS(__func__, level, text)

/// The same, for a helper that speaks in the name of another function.
// NOLINTBEGIN(bugprone-macro-parentheses): the text is a chain of insertions
#define KIV_TRACE_AS(function, level, text)                                                                            \
  do {                                                                                                                 \
    if (__builtin_expect(::Kiv::traceLevelsInUse_ & (1U << (level)), 0)) {                                             \
      if (::Kiv::TraceStatement const kivStatement(_defaultTraceHandle, level); kivStatement.stream()) {               \
        *kivStatement.stream() << text;                                                                                \
        kivStatement.write(__FILE__, __LINE__, function);                                                              \
      }                                                                                                                \
    }                                                                                                                  \
  } while (false)
// NOLINTEND(bugprone-macro-parentheses)

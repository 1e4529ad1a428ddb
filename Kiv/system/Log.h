// The operator's log: few messages, each with an id, an explanation and a recommended action.
#pragma once

#include <Kiv/object/String.h>

namespace Kiv {

/// The numbers are syslog's.
enum LogSeverity { logEmergency, logAlert, logCritical, logError, logWarning, logNotice, logInfo, logDebug };

/// The recommended action when there is nothing that the operator can do.
inline constexpr char ContactSupport[] = "If the problem persists, contact your support representative.";

/// One kind of message. It can be a `constinit` variable; its texts must outlive it.
class LogHandle {
public:
  /// At most `burst` messages pass at once, and one more for each `interval` that goes by; an interval of 0 is no
  /// limit. They go to syslog and, unless `quiet`, to standard error.
  constexpr LogHandle(char const* id, LogSeverity severity, char const* format, char const* explanation,
                      char const* recommendedAction, Seconds interval = 0, double burst = 1, bool quiet = false)
      : id_(id), severity_(severity), format_(format), explanation_(explanation), recommendedAction_(recommendedAction),
        interval_(interval), burst_(burst), quiet_(quiet) {}

  char const* id() const { return id_; }
  LogSeverity severity() const { return severity_; }
  char const* format() const { return format_; }
  char const* explanation() const { return explanation_; }
  char const* recommendedAction() const { return recommendedAction_; }

  /// Logs a finished text, unless the rate limit holds it back.
  void write(String8 const& text);

private:
  bool admit();

  char const* id_;
  LogSeverity severity_;
  char const* format_;
  char const* explanation_;
  char const* recommendedAction_;
  Seconds interval_;
  double burst_;
  bool quiet_;
  Seconds restedAt_ = -infinity; ///< From then on, a whole burst may pass again.
};

/// Takes the messages in place of syslog and standard error.
class LogSink {
public:
  virtual ~LogSink() = default;
  virtual void onLog(LogHandle const& handle, String8 const& text) = 0;
};
/// Null restores the default. Gives the sink that it replaces.
LogSink* logSinkIs(LogSink* sink);

/// Fills in the handle's format as printf does; a `String8` serves for "%s".
template <class... Arguments>
void log(LogHandle& handle, Arguments const&... arguments) {
  [[maybe_unused]] auto const plain = []<class T>(T const& argument) {
    if constexpr (requires { argument.c_str(); }) {
      return argument.c_str();
    } else {
      return argument;
    }
  };
  // The spare argument keeps compilers from warning of a format that has none.
  handle.write(format(handle.format(), plain(arguments)..., 0));
}

} // namespace Kiv

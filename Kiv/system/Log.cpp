// Limiting and delivering the operator's messages.
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/Log.h>

#include <algorithm>
#include <cstdio>
#include <syslog.h>

namespace Kiv {

namespace {
LogSink* currentSink = nullptr;
}

LogSink* logSinkIs(LogSink* sink) { return std::exchange(currentSink, sink); }

bool LogHandle::admit() {
  if (interval_ <= 0) return true;
  Seconds const time = now();
  // With a burst of 3 and an interval of 10, three messages at time 100 move `restedAt_` to 130. A
  // fourth is refused, as 30 > 20, until time 110. A refusal leaves `restedAt_` alone.
  if (restedAt_ - time > (burst_ - 1) * interval_) return false;
  // The maximum keeps a long silence from saving up more than one burst.
  restedAt_ = std::max(restedAt_, time) + interval_;
  return true;
}

void LogHandle::write(String8 const& text) {
  if (!admit()) return;
  if (currentSink) return currentSink->onLog(*this, text);
  ::syslog(severity_, "%s: %s", id_, text.c_str());
  if (!quiet_) std::fprintf(stderr, "%s: %s\n", id_, text.c_str());
}

} // namespace Kiv

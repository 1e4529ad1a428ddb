// The process's one event loop, what waits on it, and its time.
//
// It is for one thread. A callback may make, change and destroy any watch or timer, its own included; its exception
// leaves the loop, and what else was ready stays ready. In a forked child all that the parent waited for is switched
// off, so the child neither takes the parent's input nor runs its timers.
#pragma once

#include <Kiv/object/Scalars.h>

#include <functional>
#include <memory>

namespace Kiv {

/// Seconds since the machine started: the same in all its processes, and never set back.
Seconds now();

using Callback = std::function<void()>;

class EventLoop {
public:
  /// Until `stop`.
  static void run();
  static void stop();
  /// Waits until something is ready, but no longer than `wait`, and serves it. False if nothing was.
  static bool runOnce(Seconds wait = 0);
  /// Until nothing is ready; it never waits.
  static void runUntilIdle();
  /// Until `done`, but no longer than `timeout`, which is real time even under `ManualTime`. Gives `done()`.
  static bool runUntil(std::function<bool()> const& done, Seconds timeout);

  struct State;
};

/// Calls back in every round in which a descriptor is ready, has failed or has been hung up. It starts enabled.
class FdWatch {
public:
  enum Event { readable, writable };

  FdWatch(int fd, Event event, Callback callback);
  FdWatch(FdWatch const&) = delete;
  FdWatch& operator=(FdWatch const&) = delete;
  ~FdWatch() { enabledIs(false); }

  bool enabled() const { return ticket_ != 0; }
  void enabledIs(bool enabled);

private:
  friend EventLoop::State;
  int fd_;
  Event event_;
  std::shared_ptr<Callback> callback_; ///< Shared with the loop while it runs.
  U64 ticket_ = 0;
};

/// Calls back once when `now()` has reached its time, always from the loop. Equal times go in the order of arming.
class Timer {
public:
  explicit Timer(Callback callback);
  Timer(Timer const&) = delete;
  Timer& operator=(Timer const&) = delete;
  ~Timer() { cancel(); }

  /// Replaces the earlier time. Infinity and NaN never come.
  void timeIs(Seconds time);
  void cancel();
  bool armed() const { return ticket_ != 0; }

private:
  friend EventLoop::State;
  std::shared_ptr<Callback> callback_; ///< Shared with the loop while it runs.
  Seconds time_ = infinity;
  U64 ticket_ = 0;
};

/// Calls back once in the loop's next round, however often it is scheduled until then.
class DeferredCall {
public:
  explicit DeferredCall(Callback callback) : timer_(std::move(callback)) {}

  void schedule() {
    if (!pending()) timer_.timeIs(-infinity);
  }
  void cancel() { timer_.cancel(); }
  bool pending() const { return timer_.armed(); }

private:
  Timer timer_;
};

/// While one exists, `now()` moves only when it is told to. For tests.
class ManualTime {
public:
  explicit ManualTime(Seconds start = 1000);
  ManualTime(ManualTime const&) = delete;
  ManualTime& operator=(ManualTime const&) = delete;
  ~ManualTime();

  /// Runs the loop as if that much time went by: each timer sees its own time.
  void advance(Seconds seconds);

private:
  friend Seconds now();
  Seconds now_;
  ManualTime* outer_;
};

} // namespace Kiv

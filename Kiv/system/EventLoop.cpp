// The event loop, on `poll`: the kernel keeps nothing for it that a forked child would share.
#include <Kiv/object/Exception.h>
#include <Kiv/system/EventLoop.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <vector>

namespace Kiv {

namespace {

constexpr double nanosecondsPerSecond = 1e9;
/// Fits a `timespec`; a longer wait takes several rounds.
constexpr Seconds longestWait = 24 * 60 * 60;

ManualTime* manualTime = nullptr;

Seconds realNow() {
  timespec time{};
  ::clock_gettime(CLOCK_MONOTONIC, &time);
  return time.tv_sec + time.tv_nsec / nanosecondsPerSecond;
}

timespec timespecOf(Seconds wait) {
  Seconds whole = 0;
  Seconds const fraction = std::modf(wait > 0 ? std::min(wait, longestWait) : 0, &whole);
  return {static_cast<time_t>(whole), static_cast<long>(fraction * nanosecondsPerSecond)};
}

void call(std::shared_ptr<Callback> callback) { (*callback)(); } // NOLINT(performance-unnecessary-value-param)

} // namespace

/// Each arming draws a new ticket. A round notes tickets, not addresses, and so skips what a callback has removed.
struct EventLoop::State {
  using Due = std::pair<Seconds, U64>;

  using Timers = std::map<Due, Timer*>;
  std::map<U64, FdWatch*> watches;
  Timers timers;
  /// Entries of timers that have been cancelled, for those armed next: most timers are armed again and again, as a
  /// deferred call is each round that it is scheduled.
  std::vector<Timers::node_type> spare;
  /// The room of the list of timers due, for the round after this one, unless a callback's round takes it meanwhile:
  /// room for a few.
  std::vector<Due> dueRoom;
  U64 lastTicket = 0;
  bool stopped = false;

  /// Never destroyed: watches and timers may die at exit.
  static State& get() {
    static State& state = *new State;
    return state;
  }

  State() {
    ::pthread_atfork(nullptr, nullptr, [] { get().switchAllOff(); });
  }

  void switchAllOff() {
    while (!watches.empty()) watches.begin()->second->enabledIs(false);
    while (!timers.empty()) timers.begin()->second->cancel();
  }

  Seconds nextTime() const { return timers.empty() ? infinity : timers.begin()->first.first; }

  Seconds waitForNextTimer() const {
    Seconds const wait = nextTime() - now();
    return manualTime && wait > 0 ? infinity : wait;
  }

  bool serveWatches(Seconds wait) {
    std::vector<pollfd> fds;
    std::vector<U64> tickets;
    for (auto const& [ticket, watch] : watches) {
      fds.push_back({watch->fd_, watch->event_ == FdWatch::readable ? short{POLLIN} : short{POLLOUT}, 0});
      tickets.push_back(ticket);
    }
    timespec const timeout = timespecOf(wait);
    int const ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) throw ErrnoException(errno, "poll");

    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (auto const found = watches.find(tickets[i]); found != watches.end()) call(found->second->callback_);
    }
    return ready > 0;
  }

  /// A timer that a callback arms waits for the next round, so that it cannot starve the descriptors.
  bool serveTimers() {
    std::vector<Due> due;
    due.swap(dueRoom);
    Seconds const time = timers.empty() ? 0 : now();
    for (auto next = timers.begin(); next != timers.end() && next->first.first <= time; ++next) {
      due.push_back(next->first);
    }
    for (Due const& key : due) {
      auto const found = timers.find(key);
      if (found == timers.end()) continue;
      Timer& timer = *found->second;
      timer.cancel();
      call(timer.callback_);
    }
    bool const served = !due.empty();
    due.clear();
    constexpr std::size_t roomKept = 64;
    if (dueRoom.capacity() < due.capacity() && due.capacity() <= roomKept) dueRoom.swap(due);
    return served;
  }

  void arm(Timer& timer) {
    Due const key{timer.time_, timer.ticket_};
    if (spare.empty()) return void(timers.emplace(key, &timer));
    Timers::node_type entry = std::move(spare.back());
    spare.pop_back();
    entry.key() = key;
    entry.mapped() = &timer;
    timers.insert(std::move(entry));
  }

  void disarm(Due const& key) {
    Timers::node_type entry = timers.extract(key);
    constexpr std::size_t fewSpare = 16;
    if (entry && spare.size() < fewSpare) spare.push_back(std::move(entry));
  }
};

Seconds now() { return manualTime ? manualTime->now_ : realNow(); }

void EventLoop::run() {
  while (!std::exchange(State::get().stopped, false)) runOnce(infinity);
}

void EventLoop::stop() { State::get().stopped = true; }

bool EventLoop::runOnce(Seconds wait) {
  State& state = State::get();
  bool const watchesServed = state.serveWatches(wait > 0 ? std::min(wait, state.waitForNextTimer()) : 0);
  return state.serveTimers() || watchesServed;
}

void EventLoop::runUntilIdle() {
  while (runOnce()) continue;
}

bool EventLoop::runUntil(std::function<bool()> const& done, Seconds timeout) {
  Seconds const end = realNow() + timeout;
  while (!done()) {
    runOnce(end - realNow());
    if (realNow() >= end) return done();
  }
  return true;
}

FdWatch::FdWatch(int fd, Event event, Callback callback)
    : fd_(fd), event_(event), callback_(std::make_shared<Callback>(std::move(callback))) {
  enabledIs(true);
}

void FdWatch::enabledIs(bool enabled) {
  if (enabled == this->enabled()) return;
  auto& state = EventLoop::State::get();
  if (enabled) {
    ticket_ = ++state.lastTicket;
    state.watches[ticket_] = this;
  } else {
    state.watches.erase(std::exchange(ticket_, 0));
  }
}

Timer::Timer(Callback callback) : callback_(std::make_shared<Callback>(std::move(callback))) {}

void Timer::timeIs(Seconds time) {
  cancel();
  if (time == infinity || std::isnan(time)) return;
  auto& state = EventLoop::State::get();
  time_ = time;
  ticket_ = ++state.lastTicket;
  state.arm(*this);
}

void Timer::cancel() {
  if (armed()) EventLoop::State::get().disarm({time_, std::exchange(ticket_, 0)});
}

ManualTime::ManualTime(Seconds start) : now_(start), outer_(std::exchange(manualTime, this)) {}

ManualTime::~ManualTime() { manualTime = outer_; }

void ManualTime::advance(Seconds seconds) {
  Seconds const end = now_ + seconds;
  for (EventLoop::runUntilIdle(); now_ < end; EventLoop::runUntilIdle()) {
    now_ = std::min(end, EventLoop::State::get().nextTime());
  }
}

} // namespace Kiv

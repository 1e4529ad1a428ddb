// The event loop: what is called, when, and what a callback may do.
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/OwnedFd.h>

#include <gmock/gmock.h>
#include <malloc.h>

#include <memory>
#include <optional>

using namespace Kiv;
using testing::ElementsAre;

namespace {

// Drives the process-wide event loop with timers, descriptor watches and deferred calls, and
// checks what each kind of round calls. Pipe gives the watches real descriptors that a test can
// make readable or hang up. Some tests step a ManualTime by hand; the others wait on the real
// clock or use due times long past. Callbacks write into locals captured by reference, which are
// declared before the timers and watches so that they outlive them.
struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    in = OwnedFd(ends[0]);
    out = OwnedFd(ends[1]);
  }
  void put() const { EXPECT_EQ(::write(out.get(), "x", 1), 1); }

  OwnedFd in, out;
};

TEST(EventLoop, TimersFireOnceInOrderAndSeeTheirOwnTime) {
  ManualTime time(100);
  std::vector<std::pair<char, Seconds>> fired;
  // The name is captured by value because the parameter is gone by the time a timer fires.
  auto const note = [&](char name) { return [&, name] { fired.emplace_back(name, now()); }; };
  Timer a(note('a')), b(note('b')), past(note('p')), never(note('n')), cancelled(note('c'));
  a.timeIs(101);
  b.timeIs(105);
  // Setting the same due time as b after b was set puts a behind it: timers due together fire in
  // the order in which they were last set.
  a.timeIs(105);
  past.timeIs(1);
  never.timeIs(102);
  // A NaN due time disarms the timer, so the 102 set before it never comes.
  never.timeIs(std::numeric_limits<double>::quiet_NaN());
  cancelled.timeIs(103);
  cancelled.cancel();
  EXPECT_TRUE(fired.empty());

  // One large step still shows each callback its own due time, 105 rather than the end of the
  // step. The timer set for 1 sees 100, since time does not run backwards.
  time.advance(1e9);
  EXPECT_THAT(fired, ElementsAre(std::pair('p', 100.0), std::pair('b', 105.0), std::pair('a', 105.0)));
}

TEST(EventLoop, SleepsUntilARealTimerIsDue) {
  Timer timer(EventLoop::stop);
  Seconds const due = now() + 0.02;
  timer.timeIs(due);
  EventLoop::run();
  EXPECT_GE(now(), due);
}

TEST(EventLoop, RunUntilGivesUpInRealTimeUnderManualTime) {
  ManualTime const time;
  Timer timer([] { ADD_FAILURE(); });
  // Nothing advances the manual time, so this timer cannot come due. The limit of 0.02 has to be
  // measured on the real clock, or the call below would not return.
  timer.timeIs(now() + 0.001);
  EXPECT_FALSE(EventLoop::runUntil([] { return false; }, 0.02));
}

TEST(EventLoop, WatchesHearOfDataRoomAndHangUpWhileEnabled) {
  Pipe pipe;
  std::string heard;
  FdWatch const reader(pipe.in.get(), FdWatch::readable, [&] { heard += 'r'; });
  FdWatch writer(pipe.out.get(), FdWatch::writable, [&] { heard += 'w'; });
  EventLoop::runOnce();
  writer.enabledIs(false);
  // With the writer disabled and the pipe empty, the round has nothing to call and says so by
  // returning false.
  EXPECT_FALSE(EventLoop::runOnce());
  // Closing the write end hangs up the pipe, which a readable watch hears although no byte was
  // ever written.
  pipe.out = OwnedFd();
  EventLoop::runOnce();
  EXPECT_EQ(heard, "wr");
}

TEST(EventLoop, ACallbackMayDestroyItselfAndWhatIsReadyBehindIt) {
  Pipe pipe;
  pipe.put();
  std::string heard;
  std::optional<FdWatch> first, second;
  std::optional<Timer> firstTimer, secondTimer;
  // The long word lives on the heap and is read after the watch has been reset, so the test fails
  // under a memory checker if the captures die with the watch instead of with the call.
  first.emplace(pipe.in.get(), FdWatch::readable, [&, word = std::string("a word too long to be inline")] {
    // Both watches are ready in the same round, so the second must be dropped from it once it is
    // destroyed here.
    second.reset();
    first.reset();
    heard += word;
  });
  second.emplace(pipe.in.get(), FdWatch::readable, [] { ADD_FAILURE(); });
  firstTimer.emplace([&] { secondTimer.reset(), firstTimer.reset(); }).timeIs(0);
  secondTimer.emplace([] { ADD_FAILURE(); }).timeIs(0);
  EventLoop::runUntilIdle();
  EXPECT_EQ(heard, "a word too long to be inline");
  EXPECT_FALSE(firstTimer);
}

TEST(EventLoop, ACallbackMayRunRoundsOfItsOwnAndEachTimerFiresOnce) {
  ManualTime const time;
  std::string fired;
  // More than the round that runs the callback has due, so that the rounds within it have more to list.
  std::vector<std::unique_ptr<Timer>> late;
  // The first round gives "ao". The first round within the callback adds "ai" and the eight "l",
  // the second adds "a", and the remaining rounds add "aaa". The inner timer was already due in
  // the outer round, yet must not fire again when that round resumes.
  Timer outer([&] {
    fired += 'o';
    for (int each = 0; each < 8; ++each) late.emplace_back(std::make_unique<Timer>([&] { fired += 'l'; }))->timeIs(0);
    EventLoop::runOnce();
    EventLoop::runOnce();
  });
  Timer inner([&] { fired += 'i'; });
  DeferredCall again([&] {
    fired += 'a';
    // The call that brings the text to 16 characters does not schedule another, which lets the
    // loop become idle.
    if (fired.size() < 16) again.schedule();
  });
  outer.timeIs(0);
  inner.timeIs(0);
  again.schedule();
  EventLoop::runUntilIdle();
  EXPECT_EQ(fired, "aoaillllllllaaaa");
}

TEST(EventLoop, ARoundOfManyTimersLeavesNoRoomForThemOnceTheyHaveGone) {
  auto const bytesInUse = [] {
    auto const info = ::mallinfo2();
    // Large blocks are mapped separately and missing from the first count, so both are added.
    return info.uordblks + info.hblkhd;
  };
  int fired = 0;
  // One timer goes through the loop first, so that what the loop allocates once is already counted
  // in `before`.
  Timer warm([&] { ++fired; });
  warm.timeIs(0);
  EventLoop::runOnce();
  std::size_t const before = bytesInUse();
  {
    std::vector<std::unique_ptr<Timer>> many;
    for (int each = 0; each < 10000; ++each) many.emplace_back(std::make_unique<Timer>([&] { ++fired; }))->timeIs(0);
    EventLoop::runOnce();
  }
  EXPECT_EQ(fired, 10001);
  // Where a sanitizer's allocator counts nothing here, this holds trivially.
  EXPECT_LE(bytesInUse(), before + 16 * 1024);
}

TEST(EventLoop, ADeferredCallRunsOncePerRound) {
  int calls = 0;
  // A call scheduled from within itself waits for the next round. Otherwise this one would keep a
  // single round going forever.
  DeferredCall call([&] { ++calls, call.schedule(); });
  call.schedule();
  call.schedule();
  EventLoop::runOnce();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(call.pending());
}

TEST(EventLoop, AnExceptionLosesNoOtherCall) {
  bool called = false;
  DeferredCall failing([] { throw std::runtime_error("no"); }), next([&] { called = true; });
  failing.schedule();
  next.schedule();
  // The exception leaves the round before `next` has its turn, and the later rounds must still
  // find it scheduled.
  EXPECT_THROW(EventLoop::runOnce(), std::runtime_error);
  EventLoop::runUntilIdle();
  EXPECT_TRUE(called);
}

TEST(EventLoop, AForkedChildDoesNoneOfItsParentsWork) {
  Pipe pipe;
  pipe.put();
  int calls = 0;
  FdWatch const watch(pipe.in.get(), FdWatch::readable, [&] { ++calls; });
  DeferredCall call([&] { calls += 10; });
  call.schedule();
  // The statement runs in a child process, where exit code 0 means that runOnce returned false.
  // The parent then still has both calls to make: 1 from the watch and 10 from the deferred call.
  EXPECT_EXIT(::_exit(EventLoop::runOnce()), testing::ExitedWithCode(0), "");
  EventLoop::runOnce();
  EXPECT_EQ(calls, 11);
}

} // namespace

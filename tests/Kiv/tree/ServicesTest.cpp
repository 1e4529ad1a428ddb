// The clock, the request and the file descriptor.
#include <Kiv/Kiv.h>

#include <gmock/gmock.h>

#include <fcntl.h>

using namespace Kiv;
using testing::ElementsAre;

namespace {

// Checks the clock's wake-ups, the order of changes when a request is reopened, and when a
// descriptor is closed. A Sleeper asks its clock for a time with timeMinIs and notes the clock's
// time at each onTime. It can be told to throw from there, and the exception then arrives at its
// own onNotificationException, where it is counted. The clock tests step a ManualTime, whose
// advance delivers the wake-ups.
struct Sleeper : Clock::NotifieeConst {
  explicit Sleeper(Clock::Ptr const& clock) { notifierIs(clock); }
  void onTime() override {
    woken.push_back(notifier()->time());
    if (fails) throwRangeException("bad dream");
  }
  void onNotificationException(AttributeId) override { ++exceptions; }

  std::vector<Seconds> woken;
  bool fails = false;
  int exceptions = 0;
};

TEST(Clock, WakesEachNotifieeOnceFromTheLoop) {
  ManualTime time(100);
  auto const clock = make<Clock>("clock");
  auto const early = make<Sleeper>(clock), late = make<Sleeper>(clock), idle = make<Sleeper>(clock);
  early->fails = true;
  // The time asked for is already past, so the wake-up comes at 100, but only once the loop runs:
  // the list is still empty before the advance. The exception thrown then must not cost the later
  // sleeper its turn.
  early->timeMinIs(5);
  late->timeMinIs(110);
  // The second time replaces the first, so there is no wake-up at 110.
  late->timeMinIs(120);
  // The test keeps no reference to this sleeper, so the clock must cope with a time of 105 whose
  // notifiee may be gone.
  make<Sleeper>(clock)->timeMinIs(105);
  EXPECT_THAT(early->woken, ElementsAre());

  time.advance(100);
  EXPECT_THAT(early->woken, ElementsAre(100));
  EXPECT_EQ(early->exceptions, 1);
  EXPECT_THAT(late->woken, ElementsAre(120));
  EXPECT_THAT(idle->woken, ElementsAre());
}

TEST(Clock, AWakeUpWaitsForANotifieeThatIsNotListening) {
  ManualTime time(100);
  auto const clock = make<Clock>("clock");
  auto const silenced = make<Sleeper>(clock), detached = make<Sleeper>(nullptr);
  silenced->timeMinIs(101);
  detached->timeMinIs(101);
  silenced->kivDoZombieReactors(true);
  // Both were due at 101 but miss the first advance to 110. Once they listen again they are woken
  // while the time still stands at 110. The second round and the last advance show that this
  // happens only once.
  for (int round = 0; round < 2; ++round) {
    time.advance(10);
    silenced->kivDoZombieReactors(false);
    detached->notifierIs(clock);
  }
  time.advance(10);
  EXPECT_THAT(silenced->woken, ElementsAre(110));
  EXPECT_THAT(detached->woken, ElementsAre(110));
}

TEST(Request, ReopeningBeginsANewRunBeforeTheHandlerHearsOfIt) {
  using Seen = std::tuple<Request::State, Request::Status, U32>;
  struct Served : Request {
    using Request::Request;
    // The three values are noted during the call, so the list shows what a handler sees at that
    // moment and not the final state.
    void handleState() override { seen.emplace_back(state(), status(), generation()); }
    std::vector<Seen> seen;
  };
  auto const request = make<Served>("request");
  // The generation starts at the largest U32, so the next one wraps. It becomes 1 and skips 0.
  request->generationIs(0xffffffff);
  request->stateIs(Request::submitted_);
  request->statusIs(Request::failed_);
  request->stateIs(Request::cancelled_);
  // Cancelling kept the failed status; reopening sets it back to pending and counts the generation
  // before the handler runs.
  request->stateIs(Request::opened_);
  EXPECT_THAT(request->seen, ElementsAre(Seen(Request::submitted_, Request::pending_, 0xffffffff),
                                         Seen(Request::cancelled_, Request::failed_, 0xffffffff),
                                         Seen(Request::opened_, Request::pending_, 1)));
}

TEST(FileDescriptor, ClosesWhatItNoLongerHolds) {
  auto const isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  int const first = ::open("/dev/null", O_RDONLY), second = ::open("/dev/null", O_RDONLY);
  auto holder = make<FileDescriptor>("irq");
  holder->descriptorIs(first);
  // Setting the same descriptor again must not close it as if it were being replaced.
  holder->descriptorIs(first);
  EXPECT_TRUE(isOpen(first));
  holder->descriptorIs(second);
  EXPECT_FALSE(isOpen(first));
  EXPECT_TRUE(isOpen(second));
  // Dropping the last reference destroys the holder, which closes the descriptor that it still
  // has.
  holder = nullptr;
  EXPECT_FALSE(isOpen(second));
}

} // namespace

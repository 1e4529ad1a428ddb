// A test's wait for what it checks: it decides by what can still bring it, not by a clock alone.
#include <Fru/Fru.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace Kiv;
using namespace Support;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Far below the minute that a wait gives a peer that does not move, and far above the few seconds that an idle loop
/// is given.
constexpr double promptly = 20;

// Both ends in this process, mounted and still: nothing that the wait can serve brings what it waits for.
TEST(Eventually, GivesUpOnceTheLoopIsIdleWhereOnlyThisProcessCouldAct) {
  MirroredPair pair;
  auto const copy = pair.mirror(make<Fru::Bogon>("bogon"));
  auto const start = Clock::now();
  EXPECT_FALSE(eventually([&] { return copy->connectionHackCount() > 0; }));
  EXPECT_LT(secondsSince(start), promptly);
}

// A timer that comes after some turns in which nothing was ready, as those of a loop that looks at copies do.
TEST(Eventually, WaitsForATimerDueSoon) {
  bool rang = false;
  Timer timer([&] { rang = true; });
  timer.timeIs(now() + 2);
  EXPECT_TRUE(eventually([&] { return rang; }));
}

// A peer that works for longer than the loop is given to be idle, and sends nothing meanwhile.
TEST(Eventually, WaitsForAPeerThatWorksWithoutSending) {
  PeerProcess peer([](PeerProcess& test) {
    std::this_thread::sleep_for(std::chrono::seconds(8));
    test.signal("done");
  });
  EXPECT_EQ(peer.await(), "done");
  EXPECT_TRUE(peer.finish());
}

} // namespace

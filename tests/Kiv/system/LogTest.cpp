// The operator's log.
#include <Kiv/system/EventLoop.h>
#include <tests/support/Capture.h>

#include <gmock/gmock.h>

using namespace Kiv;

namespace {

// Checks how a log handle with an interval of 10 and a burst of 2 thins out repeated messages.
TEST(Log, ABurstPassesAndThenOneMessagePerInterval) {
  ManualTime time;
  LogCapture capture;
  LogHandle handle("FAN_STALLED", logWarning, "%s %d", "", ContactSupport, 10, 2);
  int number = 0;
  // Messages 0 and 1 use up the burst, and 4 passes once 10 seconds have gone by. The pause of
  // 1000 restores two messages and no more, so 6 and 7 pass and 8 is dropped.
  for (Seconds const pause : {0, 0, 0, 9, 1, 0, 1000, 0, 0}) {
    time.advance(pause);
    log(handle, String8("100%"), number++);
  }
  EXPECT_THAT(capture.messages,
              testing::ElementsAre("FAN_STALLED/4: 100% 0", "FAN_STALLED/4: 100% 1", "FAN_STALLED/4: 100% 4",
                                   "FAN_STALLED/4: 100% 6", "FAN_STALLED/4: 100% 7"));
}

} // namespace

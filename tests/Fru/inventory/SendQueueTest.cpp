// When recording waits for the connection to the state database, and what ends the wait.
#include <Fru/Inventory.h>
#include <Kiv/log/Connection.h>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

using namespace Kiv;
using namespace std::chrono_literals;

namespace {

// The room that must be left in the buffer beyond what is queued for a flush to return at once.
constexpr U32 margin = 98304;

/// A connection whose peer has not read what was last sent.
class SendQueue : public testing::Test {
protected:
  void connect(auto bufferSizeForQueue) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    peer = OwnedFd(ends[1]);
    // Sent before the connection exists, so that the queue is already filled when its use is
    // measured below. The size is worked out from that measurement because the kernel's count need
    // not be the six bytes sent.
    ASSERT_EQ(::send(ends[0], "unread", 6, 0), 6);
    connection = make<NboAttrLog::Connection>("peer", OwnedFd(ends[0]),
                                              bufferSizeForQueue(getAttrLogKernTxBufferUsage(ends[0])));
  }

  /// Expects `operation` to return only once the peer has done `release`; or, unless it `waits`, without that.
  void expectWait(bool waits, auto operation, auto release) {
    std::promise<void> returned;
    auto waited = std::async(std::launch::async, [&] {
      // Where a wait is expected, 50 ms without a return count as one. Where none is, the 20 s
      // only keep a wrong wait from hanging the test: the release then ends it and the result is
      // reported as a failure.
      if (returned.get_future().wait_for(waits ? 50ms : 20s) == std::future_status::ready) return false;
      release();
      return true;
    });
    operation();
    // Ends the other thread's wait at once if the operation came back without a release.
    returned.set_value();
    EXPECT_EQ(waited.get(), waits);
  }

  // Reading all six bytes empties the queue, which is the usual release.
  void expectWait(bool waits, auto operation) {
    char bytes[6];
    expectWait(waits, operation, [&] { ::recv(peer.get(), bytes, sizeof bytes, 0); });
  }

  OwnedFd peer;
  Ptr<NboAttrLog::Connection> connection;
};

TEST_F(SendQueue, HasRoomUpToTheLimitExactly) {
  connect([](U32 queued) { return queued + margin; });
  expectWait(false, flushKernelOutputBuffer);
  // One byte less room than the margin is enough to make the flush wait.
  connect([](U32 queued) { return queued + margin - 1; });
  expectWait(true, flushKernelOutputBuffer);
}

TEST_F(SendQueue, OnlyCollectionsWaitAndWithASmallBufferOnlyUntilItIsEmpty) {
  auto const set = make<Inventory::DependentSet>(0U);
  // A buffer of 4096 bytes can never have the margin free, so only an empty queue can end the
  // wait.
  connect([](U32) { return 4096U; });
  expectWait(false, [&] { set->doAddDependentSingleton(set, "provider"); });
  expectWait(true, [&] { set->doAddDependentCollection(set, "dependent", "name"); });
  // The peer has read the bytes of the first connection by now, so a new one is needed to have a
  // queue again.
  connect([](U32) { return 4096U; });
  expectWait(true, [&] { set->doAddDependentCollectionItem(set, "dependent", "0"); });
}

TEST_F(SendQueue, APeerThatLeavesEndsTheWaitThoughTheQueueStays) {
  connect([](U32) { return 4096U; });
  // Shutting down reads nothing: the six bytes stay unread, so it is the peer's leaving that ends
  // the wait.
  expectWait(true, flushKernelOutputBuffer, [&] { ::shutdown(peer.get(), SHUT_RDWR); });
}

TEST_F(SendQueue, OfNoSocketIsNothingAndOfABadOneAnError) {
  EXPECT_EQ(getAttrLogKernTxBufferUsage(-1), -1);
  EXPECT_THROW(getAttrLogKernTxBufferUsage(9999), InternalException);
}

} // namespace

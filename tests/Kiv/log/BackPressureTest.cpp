// A reader that does not read holds up no writer: what does not fit the output is only marked, and sent once there is
// room.
#include <Fru/HwPci.h>
#include <Kiv/log/Out.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

namespace {

using namespace Kiv;
using namespace Support;
using Hardware::PciDeviceStatusDir;

constexpr U32 records = 1000;
constexpr U32 changes = 10'000'000;

// Bytes in allocated blocks, without what the allocator keeps free.
std::size_t heapInUse() { return ::mallinfo2().uordblks; }

TEST(BackPressure, AStalledReaderNeitherBlocksTheWriterNorGrowsItBeyondItsOutput) {
  int stall[2];
  ASSERT_EQ(::pipe(stall), 0);
  PeerProcess peer([&](PeerProcess& test) {
    ::close(stall[1]);
    auto const mirror = mounted<PciDeviceStatusDir>(test.connection(), "dir");
    test.signal();
    char resume;
    // Blocks this process outside its event loop, so nothing is read from the connection until the
    // byte arrives.
    EXPECT_EQ(::read(stall[0], &resume, 1), 1);
    std::string const source = test.await();
    EXPECT_TRUE(eventually([&] { return describe({mirror}) == source; }));
    EXPECT_EQ(describe({mirror}), source);
  });
  ::close(stall[0]);

  auto const dir = Hardware::pciDeviceStatusDirFactory("dir");
  std::vector<Hardware::PciDeviceStatus::Ptr> statuses;
  for (U32 number = 0; number < records; ++number) {
    statuses.push_back(dir->pciDeviceStatusIs(format("device%04u", number), {}, 0));
  }
  peer.connection().offerIs("dir", dir);
  peer.await();
  // The first transfer must be over before the heap is measured, or its output would count as
  // already in use.
  EXPECT_TRUE(eventually([&] { return peer.connection().idle(); }));

  std::size_t const before = heapInUse();
  for (U32 change = 0; change < changes; ++change) {
    auto const& status = statuses[change % records];
    // As 1000 leaves 1 when divided by 3, a record's turns alternate: record 0 is incremented at
    // change 0, set at 1000 and 2000, and incremented again at 3000.
    if (change % 3 == 0) {
      status->badTlpInc();
    } else {
      status->receiverErrorIs(change);
    }
  }
  std::size_t const growth = heapInUse() - before;
  // Ten million changes may cost the output buffer and 1 MiB, however many remain unsent.
  EXPECT_LE(growth, peer.connection().alOut()->bufferSize() + (1U << 20));

  ASSERT_EQ(::write(stall[1], "", 1), 1);
  ::close(stall[1]);
  // Described after the last change, so the reader must catch up with the final values.
  peer.signal(describe({dir}));
  EXPECT_TRUE(peer.finish());
}

} // namespace

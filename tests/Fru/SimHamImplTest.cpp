// The simulated hardware.
#include <Fru/SimHamImpl.h>
#include <tests/support/Raises.h>

#include <poll.h>

namespace {

// The HAM starts at offset 4096, but addresses given to the implementation count from the start of
// its window: with size 10, byte 9 is the last that can be reached.
Fru::HamImpl::Ptr registers(U32 size) {
  return Fru::hamFactory("sim", Fru::hamTypeSim, nullptr, 4096, size, "")->hamImpl();
}

U32 wordAt(Fru::HamImpl::Ptr const& impl, U32 addr) {
  // Starting from 1 makes a read that leaves its output untouched differ from one that finds 0.
  U32 data = 1;
  impl->doRead(addr, &data);
  return data;
}

TEST(SimHamImpl, KeepsWordsAndBytesInOneLittleEndianSpace) {
  auto const impl = registers(1024);
  EXPECT_EQ(wordAt(impl, 252), 0);
  // The bytes 44 33 22 11 go to 254 to 257, and ff goes to 252. The word at 252 is then ff 00 44
  // 33, lowest byte first, which is 0x334400ff; the word at 256 is 22 11 00 00, or 0x1122.
  impl->doWrite(254, 0x11223344);
  impl->doWrite8(252, 0xff);
  EXPECT_EQ(wordAt(impl, 252), 0x334400ff);
  EXPECT_EQ(wordAt(impl, 256), 0x1122);
}

TEST(SimHamImpl, RefusesAnAccessThatLeavesTheWindow) {
  auto const impl = registers(10);
  U8 byte = 0;
  impl->doWrite8(9, 7);
  EXPECT_RAISES(impl->doWrite(8, ~0U), Kiv::RangeException,
                "Error writing addr 0x00000008: a 4-byte access there leaves the window of HAM 'sim', which holds 0xa "
                "bytes");
  EXPECT_RAISES(impl->doWrite8(10, 0), Kiv::RangeException, "Error writing addr 0x0000000a: a 1-byte access there");
  EXPECT_RAISES(impl->doRead8(10, &byte), Kiv::RangeException, "Error reading addr 0x0000000a: a 1-byte access there");
  // 0xfffffffc + 4 is 0 in 32 bits, so a check that added the two in that width would let this
  // pass.
  EXPECT_RAISES(wordAt(impl, 0xfffffffc), Kiv::RangeException,
                "Error reading addr 0xfffffffc: a 4-byte access there leaves the window of HAM 'sim', which holds 0xa "
                "bytes");
  // Bytes 6 to 9 still hold 00 00 00 07. The refused word at 8 has not written the part that would
  // have fitted.
  EXPECT_EQ(wordAt(impl, 6), 0x07000000);
}

TEST(SimHamImpl, AWindowMayBeAsLargeAsTheAddressSpace) {
  // A size of 0 means the whole 2^32 bytes, not an empty window. In both sizes a word at
  // 0xfffffffd would run past the end.
  for (U32 const size : {0U, 0xffffffffU}) {
    auto const impl = registers(size);
    impl->doWrite(0xfffffff8, 5);
    EXPECT_EQ(wordAt(impl, 0xfffffff8), 5);
    EXPECT_THROW(impl->doWrite(0xfffffffd, 5), Kiv::RangeException);
  }
}

TEST(SimPciHamImpl, KeepsEachDriverParameter) {
  auto const impl = Fru::simPciHamImplFactory("nic");
  impl->driverParameterIs("mask", "7");
  EXPECT_EQ(impl->driverParameter("mask"), "7");
  EXPECT_EQ(impl->driverParameter("other"), "");
}

TEST(SimPciHamImpl, ItsInterruptCanBeWatchedAndNeverComes) {
  auto const impl = Fru::simPciHamImplFactory("nic");
  auto const fd = Kiv::make<Kiv::FileDescriptor>("irq");
  impl->doIrqFd(0, 3, fd);
  ASSERT_GE(fd->descriptor(), 0);
  pollfd watch{fd->descriptor(), POLLIN, 0};
  // The timeout of 0 makes poll return at once, and its result of 0 means that nothing is ready to
  // read.
  EXPECT_EQ(::poll(&watch, 1, 0), 0);
  EXPECT_THROW(impl->doIrqFd(0, 3, nullptr), Kiv::InternalException);
}

} // namespace

// Registers in plain memory and in DMA memory.
#include <tests/Fru/hamimpl/Machine.h>

#include <Kiv/reflect/GenericIf.h>

namespace {

// Tests registers kept in memory instead of a device file. Plain memory is an array indexed in
// words, where the window's offset is added to the address. DMA memory is a named chunk addressed
// in bytes, which processes share and which is attached at the first access. The DMA tests use
// Machine for its private mounts and its descriptor check.
constexpr char beyondMemory[] = "MemoryIndex::value < MemoryIndex::min or > MemoryIndex::max not allowed";

template <class Impl>
Kiv::Ptr<Impl> implOf(Fru::HamType kind, U32 offset, U32 size, Kiv::Name const& name = "ring") {
  return Kiv::dynamicCast<Impl>(Fru::hamFactory(name, kind, nullptr, offset, size, "")->hamImpl());
}

auto plain(U32 offset) { return implOf<Fru::MemoryHamImpl>(Fru::hamTypeMemory, offset, 4); }
auto dma(U32 offset, U32 size, Kiv::Name const& name = "ring") {
  return implOf<Fru::DmamemHamImpl>(Fru::hamTypeDmamem, offset, size, name);
}

TEST(PlainMemory, AddressesCountWordsFromTheOffsetAndWritesAreSilent) {
  auto const impl = plain(10000);
  auto const changes = Changes::of(impl);
  impl->doWrite(1, 11);
  impl->doWrite(240, 22);
  EXPECT_EQ(impl->memory(10001), 11U);
  EXPECT_EQ(impl->memory(10240), 22U);
  EXPECT_THAT(changes->take(), IsEmpty());
  auto const reflected = Kiv::box(impl);
  // The version must still be 0 after two writes: doWrite goes past change tracking, whereas
  // memoryIs below notifies.
  auto const version = reflected->attributeOp({386, Kiv::GenericIf::AttributeOp::version}, nullptr, nullptr);
  EXPECT_EQ(version->strRep(), "0");

  impl->memoryIs(10002, 33);
  EXPECT_EQ(read32(impl, 2), 33U);
  EXPECT_THAT(changes->take(), ElementsAre("memory"));
}

TEST(PlainMemory, AnIndexBeyondTheEndIsRefusedEvenIfItWouldWrap) {
  // 10240 is the last index, so 0 + 10241 and 10000 + 241 are one too far. In 32 bits 0xffffffff +
  // 1 gives 0 and 8 + 0xfffffffc gives 4, both valid indexes if the sum were trusted.
  for (auto const& access : {std::pair(0U, 10241U), {10000, 241}, {0xffffffff, 1}, {8, 0xfffffffc}}) {
    auto const impl = plain(access.first);
    EXPECT_RAISES(read32(impl, access.second), Kiv::RangeException, beyondMemory);
    EXPECT_RAISES(impl->doWrite(access.second, 1), Kiv::RangeException, beyondMemory);
  }
}

using DmaMemory = Machine;

TEST_F(DmaMemory, TwoProcessesSeeOneChunkEachFromItsOwnOffset) {
  auto const whole = dma(0, 16, "card/ring");
  whole->doWrite(8, 1);
  // This window makes the chunk grow by several pages.
  auto const inChild = [] {
    // Offset 8 plus address 0 is the 1 that the parent wrote; the sum 2 goes to 8 + 4, which the
    // parent reads at 12.
    dma(8, 8, "card/ring")->doWrite(4, read32(dma(8, 8, "card/ring"), 0) + 1);
    // 0x3002 + 0xffc is 0x3ffe, the offset at which the parent later opens a window of its own.
    dma(0x3002, 0x1000, "card/ring")->doWrite(0xffc, 3);
    _exit(0);
  };
  EXPECT_EXIT(inChild(), testing::ExitedWithCode(0), "");

  EXPECT_EQ(read32(whole, 12), 2U);
  EXPECT_EQ(read32(dma(0x3ffe, 4, "card/ring"), 0), 3U);
  // A name that merely looks like the escaped form of "card/ring" must get its own chunk, which
  // starts out as zeros.
  EXPECT_EQ(read32(dma(0, 16, "card%2fring"), 12), 0U);
}

TEST_F(DmaMemory, AnAccessLiesWholeWithinTheWindowAndTheChunk) {
  auto const impl = dma(0, 10);
  impl->doWrite(4, 1);
  impl->sizeIs(0x10000);
  // Address 2 is misaligned. The word at 8 ends at 12, past the 10 bytes attached, and 0x8000 is
  // far past them; the size raised above does not help.
  for (U32 const addr : {2, 8, 0x8000}) {
    EXPECT_RAISES(read32(impl, addr), Kiv::RangeException, Kiv::format("Error reading addr 0x%08x", addr));
    EXPECT_RAISES(impl->doWrite(addr, 1), Kiv::RangeException, Kiv::format("Error writing addr 0x%08x", addr));
  }
  impl->sizeIs(4);
  EXPECT_THROW(read32(impl, 4), Kiv::RangeException);
  // Size 0 gives an empty window here, not the rest of the chunk.
  EXPECT_THROW(read32(dma(0, 0, "empty"), 0), Kiv::RangeException);
}

TEST_F(DmaMemory, AttachesOnceAndTriesAgainAfterAFailure) {
  mounts.cover("/dev/shm", "size=4k");
  // Offset 0x1000 + 4 needs a second page, but the mount has room for 4 KiB only.
  auto const impl = dma(0x1000, 4);
  EXPECT_RAISES(read32(impl, 0), Kiv::ErrnoException, "Error mapping ham file: " + errorString(ENOSPC));
  EXPECT_RAISES(read32(dma(0xfffffffc, 8), 4), Kiv::ErrnoException, errorString(ENOMEM));

  // The same object now needs 0x14 bytes, which fit in one page, so its next access can attach.
  impl->offsetIs(0x10);
  TraceCapture traces("Ham/7");
  impl->doWrite(0, 0xffffffff);
  // The traces show no second attachment for this read.
  read32(impl, 0);
  std::string const self = pointerText(impl);
  EXPECT_THAT(traces.take(),
              ElementsAre("DmamemHam, attempting to dmamem_alloc ring", "DmamemHam, attempting to dmamem_map ring",
                          "DmamemHamImpl::doDmamemAttach " + self + " size:0x00000004, offset:0x00000010",
                          "DmamemHam " + self + " write( 0x00000000, 0xffffffff )",
                          "DmamemHam " + self + " read( 0x00000000 ) = 0xffffffff"));
  EXPECT_RAISES(impl->doDmamemAttach("other"), Kiv::InternalException, "attached already");
}

} // namespace

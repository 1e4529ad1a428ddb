// Registers in a mapped file.
#include <tests/Fru/hamimpl/Machine.h>

namespace {

// Tests registers that are reached through a mapping of an ordinary file. The fixture fills the
// file with words that hold their own offsets, so a value read tells where it came from. Each
// window comes from hamFactory and stays unmapped until its first access, which also settles its
// size. Tests that change the size afterwards therefore read once first, to fix the extent of the
// mapping.
constexpr char file[] = "/dev/registers";

struct MappedFile : Machine {
  MappedFile() { writeFile(file, numberedBytes(0x2000)); }

  static Fru::MemoryMappedHamImpl::Ptr window(U32 offset, U32 size) {
    auto const ham = Fru::hamFactory("window", Fru::hamTypeMemMapped, nullptr, offset, size, file);
    return Kiv::dynamicCast<Fru::MemoryMappedHamImpl>(ham->hamImpl());
  }
};

TEST_F(MappedFile, TheFirstAccessMapsTheWindowInSilence) {
  struct {
    U32 offset, size, sizeAfter, mappedSize, intoPage, firstWord;
  } const cases[] = {
      {0x100, 0, 0x1f00, 0x2000, 0x100, 0x100},
      {0x1004, 0xffc, 0xffc, 0x1000, 4, 0x1004},
      {0x12, 8, 8, 0x1a, 0x12, 0x10},
  };
  // Size 0 means the rest of the file: 0x2000 - 0x100 is 0x1f00. Mappings start at a page, so
  // offset 0x1004 lies 4 bytes into its page and 4 + 0xffc makes 0x1000 mapped bytes. Offset 0x12
  // lies inside a word, and address 0 then reads the whole word at 0x10.
  for (auto const& expected : cases) {
    auto const impl = window(expected.offset, expected.size);
    auto const changes = Changes::of(impl);
    EXPECT_EQ(impl->mem(), nullptr);
    EXPECT_EQ(read32(impl, 0), expected.firstWord);
    EXPECT_EQ(impl->size(), expected.sizeAfter);
    EXPECT_EQ(impl->mappedSize(), expected.mappedSize);
    EXPECT_EQ(impl->mmapTotalOffset(), expected.intoPage);
    // The first row's size went from 0 to 0x1f00 during the read, and even that must not notify.
    EXPECT_THAT(changes->take(), IsEmpty());
  }
}

TEST_F(MappedFile, WritesReachTheFileAtTheirWidth) {
  auto const impl = window(0x1004, 8);
  impl->doWrite(4, 0x11223344);
  impl->doWrite8(5, 0xaa);
  // Address 4 is file offset 0x1008. The low byte comes first, so the byte write to address 5
  // replaces 0x33 and gives 0x1122aa44, and address 7 holds the top byte, 0x11.
  EXPECT_EQ(readFile(file).substr(0x1004, 12), bytesOf({0x1004, 0x1122aa44, 0x100c}));
  EXPECT_EQ(read8(impl, 7), 0x11);
}

TEST_F(MappedFile, AnAccessLiesWholeWithinTheWindowAndTheMapping) {
  struct {
    U32 sizeWhenMapped, sizeNow, addr;
    bool word, byte;
  } const cases[] = {
      {16, 16, 12, true, true},  {16, 16, 16, false, false},         {16, 16, 2, false, true},
      {14, 14, 12, false, true}, {16, 16, 0xfffffffc, false, false}, {16, 8, 8, false, false},
      {14, 32, 12, false, true}, {16, 0xffffffff, 16, false, false}, {16, 0xffffffff, 0xfffffff0, false, false},
  };
  // Both the present size and the mapped extent bind. A word at 12 passes the end of 14 mapped
  // bytes even when the size is raised to 32, while a byte there fits. Address 0xfffffffc + 4
  // wraps to 0 in 32 bits, and window offset 0x20 + 0xfffffff0 wraps to 0x10, inside the mapped
  // page; neither may slip through.
  for (auto const& access : cases) {
    SCOPED_TRACE(&access - cases);
    auto const impl = window(0x20, access.sizeWhenMapped);
    read32(impl, 0);
    impl->sizeIs(access.sizeNow);
    auto const expect = [&](bool allowed, char const* verb, std::function<void()> const& action) {
      // An allowed access runs bare, so an exception from it fails the test.
      if (allowed) return action();
      EXPECT_RAISES(action(), Kiv::RangeException, Kiv::format("Error %s addr 0x%08x", verb, access.addr));
    };
    expect(access.word, "reading", [&] { read32(impl, access.addr); });
    expect(access.word, "writing", [&] { impl->doWrite(access.addr, 0); });
    expect(access.byte, "reading", [&] { read8(impl, access.addr); });
    expect(access.byte, "writing", [&] { impl->doWrite8(access.addr, 0); });
  }
}

// A refusal names the HAM, and says whether the access was out of line or out of the window, and how large that is now.
TEST_F(MappedFile, ARefusalSaysWhatTheWindowHolds) {
  struct {
    U32 sizeWhenMapped, sizeNow;
    std::function<void(Fru::HamImpl::Ptr const&)> access;
    char const* text;
  } const cases[] = {
      {16, 16, [](Fru::HamImpl::Ptr const& impl) { read32(impl, 16); },
       "Error reading addr 0x00000010: a 4-byte access there leaves the window of HAM 'window', which holds 0x10 "
       "bytes"},
      {16, 16, [](Fru::HamImpl::Ptr const& impl) { impl->doWrite8(16, 0); },
       "Error writing addr 0x00000010: a 1-byte access there leaves the window of HAM 'window', which holds 0x10 "
       "bytes"},
      {16, 16, [](Fru::HamImpl::Ptr const& impl) { impl->doWrite(2, 0); },
       "Error writing addr 0x00000002: HAM 'window' takes a 4-byte access only at a multiple of 4"},
      {14, 32, [](Fru::HamImpl::Ptr const& impl) { read32(impl, 12); },
       "Error reading addr 0x0000000c: a 4-byte access there leaves the window of HAM 'window', which holds 0xe bytes"},
  };
  // In the last row 14 bytes were mapped before the size became 32, and the text gives the smaller
  // number, 0xe. The write to address 2 would fit in the window, so only its alignment is at
  // fault.
  for (auto const& [sizeWhenMapped, sizeNow, access, text] : cases) {
    auto const impl = window(0x20, sizeWhenMapped);
    read32(impl, 0);
    impl->sizeIs(sizeNow);
    EXPECT_RAISES(access(impl), Kiv::RangeException, text);
  }
}

TEST_F(MappedFile, AWindowBeyondTheFileOrTheAddressSpaceIsRefused) {
  // The file holds 0x2000 bytes. The first window ends one byte past that, the second starts one
  // byte past it, and 0xfffffffc + 8 would wrap to 4 and seem to fit if it were added in 32 bits.
  for (auto const& impl : {window(0x1000, 0x1001), window(0x2001, 0), window(0xfffffffc, 8)}) {
    EXPECT_RAISES(read32(impl, 0), Kiv::RangeException, "invalid requested ham size or offset");
    EXPECT_EQ(impl->mem(), nullptr);
  }
  // At 4 GiB and a page the file contains all three windows, so the refusal now comes from the
  // mapping step. For the second window, 0x10 + 0xfffffff8 is 0x100000008, more than 32 bits hold.
  std::filesystem::resize_file(file, 0x100001000);
  for (auto const& impl : {window(0, 0), window(0x10, 0xfffffff8), window(0, 0xfffff000)}) {
    EXPECT_RAISES(read32(impl, 0), Kiv::ErrnoException, "cannot map /dev/registers");
    EXPECT_EQ(impl->mem(), nullptr);
  }
}

TEST_F(MappedFile, AMissingFileIsTriedAgainAndAMappedOneStaysUntilTheEnd) {
  std::filesystem::remove(file);
  auto impl = window(0, 0);
  EXPECT_RAISES(impl->doWrite(0, 1), Kiv::ErrnoException, "Error mapping ham file: " + errorString(ENOENT));
  // The same object must succeed now, so the failed attempt may leave nothing behind that blocks
  // another.
  writeFile(file, bytesOf({7}));
  EXPECT_EQ(read32(impl, 0), 7U);

  void* const mem = impl->mem();
  EXPECT_RAISES(impl->doMmapFile(file), Kiv::InternalException, "mapped already");
  EXPECT_TRUE(impl->mem() == mem && isMapped(file));
  // Dropping this reference must unmap the file; the refused second mapping must not have left one
  // of its own either.
  impl = nullptr;
  EXPECT_FALSE(isMapped(file));
}

TEST_F(MappedFile, AllOnesAreCheckedAgainstTheTestRegister) {
  writeFile(file, bytesOf({0, 0xffffffff, 0x000000ff, 0, 0xffffffff}));
  auto const impl = window(4, 12);
  EXPECT_EQ(read32(impl, 0), 0xffffffff);
  EXPECT_EQ(impl->testReadAllFsCounter(), 0U);

  // Register 4 holds 0xff, so the device counts as present. The word at 0 and the byte at 4 read
  // as all ones and cause one check each; the word at 4 and the byte at 5 do not, which makes 2.
  impl->testReadAllFsIs(4);
  EXPECT_EQ(printedBy([&] { read32(impl, 0), read32(impl, 4), read8(impl, 4), read8(impl, 5); }), "");
  EXPECT_EQ(impl->testReadAllFsCounter(), 2U);
  EXPECT_EQ(busErrors, 0);

  // Register 0 itself holds all ones, so the byte 0xff at address 4 now leads to the message and a
  // bus error, which Machine's handler counts.
  impl->testReadAllFsIs(0);
  EXPECT_EQ(printedBy([&] { read8(impl, 4); }), "read all Fs from test register, assuming device removed\n");
  EXPECT_EQ(busErrors, 1);

  // 12 is the first address past the window. 0xfffffffc added to the window's offset 4 wraps to
  // file offset 0. Both must raise, and the bus error count must stay at 1.
  for (U32 const outside : {12U, 0xfffffffcU}) {
    impl->testReadAllFsIs(outside);
    EXPECT_RAISES(read32(impl, 0), Kiv::RangeException, "test register");
  }
  EXPECT_EQ(busErrors, 1);
}

TEST_F(MappedFile, TracesShowRefusedAccessesToo) {
  auto const impl = window(0x10, 8);
  TraceCapture traces("Ham/7");
  read32(impl, 4);
  impl->doWrite8(1, 0xab);
  read8(impl, 1);
  // A refused write leaves the same line as one that succeeds, while a refused read leaves a "read
  // attempt" with the size, as it has no value to show.
  EXPECT_ANY_THROW(impl->doWrite(2, 3));
  EXPECT_ANY_THROW(read32(impl, 8));
  std::string const self = "MemoryMappedHam " + pointerText(impl);
  EXPECT_THAT(traces.take(),
              ElementsAre("MemoryMappedHam, attempting to map file /dev/registers",
                          "MemoryMappedHam::doMmapFile " + pointerText(impl) +
                              " size:0x00000008, offset:0x00000010, buf_size:0x00002000",
                          self + " read( 0x00000004 ) = 0x00000014", self + " write8( 0x00000001, 0x000000ab )",
                          self + " read8( 0x00000001 ) = 0x000000ab", self + " write( 0x00000002, 0x00000003 )",
                          self + " read attempt( 0x00000008 ), size:0x00000008"));
}

} // namespace

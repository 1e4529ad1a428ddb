// A PCI device's configuration space, base address registers, driver parameters and interrupt file.
#include <tests/Fru/hamimpl/Machine.h>

#include <iostream>

namespace {

using namespace std::string_literals;

// Tests what a PCI device offers through files: configuration space, base address registers,
// driver parameters and the interrupt file. Each test writes the files into the card's folder or
// /dev and then calls one fixed card, which opens them by name. Names must stay inside the
// device's folder, and a short read or write must raise instead of passing for a whole one. The
// base address registers depend on the header type in the configuration file, which headerTypeIs
// plants.
struct PciFiles : PciMachine {
  /// Ten words that hold their own offsets, but for the header type.
  void headerTypeIs(U8 type) {
    std::string header = numberedBytes(40);
    // The byte lies in the word at 0x0c, so type 0x82 turns that word into 0x0082000c.
    header[0x0e] = type;
    writeFile(card / "config", header);
  }
  U32 readConfig(U32 addr) {
    U32 data = 0;
    impl->doReadConfig(addr, &data);
    return data;
  }

  Fru::PciHamImpl::Ptr const impl = fixedCard();
};

TEST_F(PciFiles, NamesStayWithinTheDevicesFolder) {
  // Two dots are harmless as part of a longer name; only a whole component of ".." climbs.
  for (std::string const name : {"config", "power/control", "a..b", "..a/b.."}) {
    EXPECT_EQ(impl->sysfsFilePath(name), "/sys/bus/pci/devices/0000:03:00.1/" + name);
  }
  writeFile(mounts.portFolder() / "remove", "0");
  // The last name has a zero byte inside. Passed on as a C string it would end there and open
  // resource0, so it must be refused too.
  for (auto const& name : {".."s, "../remove"s, "power/../../remove"s, "power/.."s, "resource0\0x"s}) {
    EXPECT_THROW(impl->driverParameterIs(name, "1"), Kiv::RangeException) << name;
    EXPECT_THROW(impl->driverParameter(name), Kiv::RangeException) << name;
    EXPECT_THROW(impl->doMmapFile(name), Kiv::RangeException) << name;
  }
  // The file one level up must keep its "0", which shows that no refused write got through.
  EXPECT_EQ(readFile(mounts.portFolder() / "remove"), "0");
}

TEST_F(PciFiles, AConfigurationWordLiesAtAnyOffset) {
  writeFile(card / "config", numberedBytes(16));
  TraceCapture traces("Ham/7");
  // The bytes 44 33 22 11 go to offsets 6 to 9. They fill the upper half of word 4, giving
  // 0x33440004, and the lower half of word 8, giving 0x1122. A read at 7 picks up 33 22 11 00,
  // which is 0x00112233.
  impl->doWriteConfig(6, 0x11223344);
  EXPECT_EQ(readConfig(7), 0x00112233U);
  EXPECT_EQ(readFile(card / "config"), bytesOf({0, 0x33440004, 0x1122, 12}));
  std::string const opening = "PciHamImpl, opening config file /sys/bus/pci/devices/0000:03:00.1/config";
  EXPECT_THAT(traces.take(),
              ElementsAre(opening, "PciHam " + pointerText(impl) + " writeConfig( 0x00000006, 0x11223344 )", opening,
                          "PciHam::doReadConfig " + pointerText(impl) + " addr:0x00000007"));
}

TEST_F(PciFiles, AConfigurationAccessMovesAWholeWordOrRaises) {
  EXPECT_RAISES(readConfig(0), Kiv::ErrnoException, "Error opening config file: " + errorString(ENOENT));
  writeFile(card / "config", numberedBytes(16));
  EXPECT_RAISES(readConfig(17), Kiv::RangeException, "invalid read, addr 0x00000011 > config size 0x00000010");
  EXPECT_RAISES(impl->doWriteConfig(17, 0), Kiv::RangeException,
                "invalid write, addr 0x00000011 > config size 0x00000010");
  // 16 equals the size and so passes the range check, but there is nothing left to read. At 13
  // only three of the four bytes remain.
  EXPECT_RAISES(readConfig(16), Kiv::ErrnoException, "read failed");
  EXPECT_RAISES(readConfig(13), Kiv::ErrnoException, "read failed");
  // The limit lets three of the four bytes through. The temporary lives to the end of the full
  // expression, so the comma keeps the limit in force during the write.
  EXPECT_RAISES((WriteLimit(16), impl->doWriteConfig(13, 0)), Kiv::ErrnoException, "write failed");
}

TEST_F(PciFiles, TheHeaderTypeSaysWhichBarsThereAre) {
  struct {
    U8 headerType, bars;
  } const layouts[] = {{0x00, 6}, {0x80, 6}, {0x01, 2}, {0x81, 2}};
  // Bit 0x80 does not affect the layout: 0x80 has six registers like 0x00, and 0x81 has two like
  // 0x01. The last of six lies at 0x10 + 4 * 5 = 0x24.
  for (auto const [headerType, bars] : layouts) {
    headerTypeIs(headerType);
    U32 const last = 0x10 + 4 * (bars - 1);
    EXPECT_EQ(impl->barAddress(bars - 1), last);
    EXPECT_EQ(impl->barAddress(bars), 0xffffffff);
    // The first index supplies the low half and the second the high half; if either is out of
    // range, the whole result is all ones.
    EXPECT_EQ(impl->barAddress64(0, bars - 1), U64{last} << 32 | 0x10);
    EXPECT_EQ(impl->barAddress64(0, bars), ~U64{0});
    EXPECT_EQ(impl->barAddress64(bars, 0), ~U64{0});
  }
}

TEST_F(PciFiles, WithoutAWholeHeaderBarsAreAllOnes) {
  EXPECT_EQ(impl->barAddress(0), 0xffffffff);
  // One byte short of the ten words that make a header here.
  writeFile(card / "config", std::string(39, 0));
  EXPECT_EQ(impl->barAddress(0), 0xffffffff);
  EXPECT_EQ(impl->barAddress64(0, 1), ~U64{0});
}

TEST_F(PciFiles, AnUnknownHeaderIsDumpedAndLaterNumbersStayDecimal) {
  headerTypeIs(0x82);
  std::string const printed = printedBy([&] {
    EXPECT_EQ(impl->barAddress64(0, 1), ~U64{0});
    EXPECT_EQ(impl->barAddress(0), 0xdeadbeef);
    // The dump prints in hexadecimal. If that setting stuck to std::cout, this would come out as
    // 10; the flush brings it into the captured text.
    std::cout << 16 << std::flush;
  });
  EXPECT_EQ(printed, "reg 0x0==0x0\nreg 0x4==0x4\nreg 0x8==0x8\nreg 0xc==0x82000c\nreg 0x10==0x10\nreg 0x14==0x14\n"
                     "reg 0x18==0x18\nreg 0x1c==0x1c\nreg 0x20==0x20\nreg 0x24==0x24\nDevice name: card\n"
                     "hardwarePresent: 1 \2\nfile name: /sys/bus/pci/devices/0000:03:00.1/config\n16");
}

TEST_F(PciFiles, AParameterLosesOnlyATrailingNewline) {
  // Only one newline goes, so "a\\n\\n" keeps its first. Content beyond 1024 bytes is cut off
  // without an error.
  std::pair<std::string, std::string> const texts[] = {
      {"1\n", "1"}, {"on", "on"}, {"", ""}, {"a\n\n", "a\n"}, {std::string(2000, 'x'), std::string(1024, 'x')}};
  for (auto const& [content, parameter] : texts) {
    writeFile(card / "label", content);
    EXPECT_EQ(impl->driverParameter("label"), parameter);
  }
}

TEST_F(PciFiles, AParameterIsWrittenWholeOrRaisesWithItsPath) {
  std::string const path = card / "enable";
  EXPECT_RAISES(impl->driverParameterIs("enable", "1"), Kiv::ErrnoException, path + ": " + errorString(ENOENT));
  EXPECT_RAISES(impl->driverParameter("enable"), Kiv::ErrnoException, path + ": " + errorString(ENOENT));
  // A folder can be opened for reading, so the error comes from the read that follows.
  EXPECT_RAISES(impl->driverParameter("."), Kiv::ErrnoException, errorString(EISDIR));

  writeFile(path, "");
  // The value ends at its first zero byte, so only "1" reaches the file.
  impl->driverParameterIs("enable", "1\0ignored"s);
  EXPECT_EQ(readFile(path), "1");
  // Two of the four bytes fit under the limit, and such a partial write must raise.
  EXPECT_RAISES((WriteLimit(2), impl->driverParameterIs("enable", "auto")), Kiv::ErrnoException, path);
}

TEST_F(PciFiles, TheInterruptDescriptorIsHandedOverEvenIfThereIsNone) {
  // The name holds the first number in hexadecimal and the second in decimal: 26 becomes 1a and 12
  // stays 12.
  writeFile("/dev/uio-0000:03:00.1-1a-12", "!");
  auto const fd = Kiv::make<Kiv::FileDescriptor>("irq");
  impl->doIrqFd(26, 12, fd);
  char content = 0;
  EXPECT_EQ(read(fd->descriptor(), &content, 1), 1);

  TraceCapture traces("Ham/7");
  // No such file exists, and fd must then receive -1 in place of its earlier descriptor. If that
  // one were left open, the count in Machine's destructor would differ.
  impl->doIrqFd(16, 0, fd);
  EXPECT_EQ(fd->descriptor(), -1);
  EXPECT_THAT(traces.take(), ElementsAre("doIrqFd devname:/dev/uio-0000:03:00.1-10-0", "doIrqFd rfd:-1"));
  EXPECT_RAISES(impl->doIrqFd(26, 12, nullptr), Kiv::InternalException, "FileDescriptor");
}

} // namespace

// The implementations against a real kernel's sysfs and emulated devices.
#include <Fru/PciUtils.h>
#include <Kiv/log/Connection.h>
#include <Kiv/tree/Dir.h>
#include <tests/guest/Card.h>
#include <tests/support/Capture.h>
#include <tests/support/Files.h>
#include <tests/support/Raises.h>

#include <csignal>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>

namespace {
// Set only in the forked children of death tests, just before code that must not allocate. From
// then on a malloc() in any thread aborts, and that death matches none of the expected exits.
bool allocationIsFatal = false;
}

extern "C" void* __libc_malloc(std::size_t);
// Takes the place of the C library's malloc() in the whole program. It must hand out memory from
// the library's own allocator, because free() is still the library's.
extern "C" void* malloc(std::size_t size) noexcept {
  if (allocationIsFatal) std::abort();
  return __libc_malloc(size);
}

namespace {

using namespace Guest;
using Support::readFile;
using Support::writeFile;
using testing::ExitedWithCode;
using testing::KilledBySignal;

// Lies inside the card's window but holds no register, so reading it gives all ones from a card
// that is present.
constexpr U32 noRegister = 0x100;
Inventory::PciAddress const displayAddress(0, 0, 5, 0);

U32 read32(Fru::HamImpl::Ptr const& impl, U32 addr) {
  U32 data = 0;
  impl->doRead(addr, &data);
  return data;
}

U8 read8(Fru::HamImpl::Ptr const& impl, U32 addr) {
  U8 data = 0;
  impl->doRead8(addr, &data);
  return data;
}

// With a status directory, the tests leave the address empty, and the record named "device" there
// supplies it.
Fru::PciHamImpl::Ptr reach(Inventory::PciAddress const& address, U32 offset = 0, char const* statusDir = "") {
  auto const ham = Kiv::make<Fru::PciHam>("device", offset, 0, "resource0", "device", statusDir, address, cardId,
                                          /*terminateOnHardwareRemoval=*/true);
  return Kiv::dynamicCast<Fru::PciHamImpl>(ham->hamImpl());
}

/// A death test looks only at standard error.
void showStandardOutput() { dup2(STDERR_FILENO, STDOUT_FILENO); }

TEST(RealPci, RegistersAreReachedAtTheirWidth) {
  // The card ignores any access that is not one of 32 bits.
  auto const card = reach(cardAddress);
  EXPECT_EQ(read32(card, identity), cardIdentity);
  card->doWrite(inverter, 0x12345678);
  EXPECT_EQ(read32(card, inverter), ~0x12345678U);
  EXPECT_EQ(card->size(), 0x100000U);

  // The window starts at 0x1004. The word is stored as 44 33 22 11, so byte 2 turns from 0x22 to
  // 0xaa, and the word becomes 0x11aa3344. The plain one reaches the same place as 0x1000 + 4.
  auto const display = reach(displayAddress, 0x1004);
  display->doWrite(0, 0x11223344);
  display->doWrite8(2, 0xaa);
  EXPECT_EQ(read8(display, 1), 0x33);
  auto const plain =
      Fru::hamFactory("plain", Fru::hamTypeMemMapped, nullptr, 0x1000, 8, display->sysfsFilePath("resource0"));
  EXPECT_EQ(read32(plain->hamImpl(), 4), 0x11aa3344U);
}

TEST(RealPci, AnAccessNeitherAllocatesNorCallsTheKernel) {
  auto const inChild = [] {
    Fru::HamImpl::Ptr const display = reach(displayAddress);
    // This access comes before the ban, so that any set-up that a first access needs is already
    // done.
    display->doWrite(0, 0);
    // Strict mode kills the process at any system call but read, write, exit and sigreturn.
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) return;
    allocationIsFatal = true;
    display->doWrite(0, 0xffffffff);
    display->doWrite8(4, 7);
    // The raw call is needed because _exit() uses exit_group, which strict mode forbids.
    // 0xffffffff & 7 gives the expected code 7.
    syscall(SYS_exit, read32(display, 0) & read8(display, 4));
  };
  EXPECT_EXIT(inChild(), ExitedWithCode(7), "");
}

TEST(RealPci, AChildProcessDoesNotGetTheWindow) {
  auto const card = reach(cardAddress);
  // The parent uses its window before the fork, so the same read in the child fails only because
  // the mapping was not inherited.
  read32(card, identity);
  EXPECT_EXIT(read32(card, identity), KilledBySignal(SIGSEGV), "");
}

TEST(RealPci, AllOnesEndTheAgentOnlyIfTheTestRegisterAgrees) {
  auto const readNothing = [](U32 testRegister) {
    showStandardOutput();
    auto const card = reach(cardAddress);
    card->testReadAllFsIs(testRegister);
    bool const allOnes = read32(card, noRegister) == 0xffffffff;
    // Leaves with 0 if the read was not all ones, so that a wrong value cannot pass for a count of
    // 1.
    _exit(allOnes ? card->testReadAllFsCounter() : 0);
  };
  EXPECT_EXIT(readNothing(identity), ExitedWithCode(1), "^$");
  EXPECT_EXIT(readNothing(noRegister), KilledBySignal(SIGBUS), "read all Fs from test register");
}

TEST(RealPci, ConfigurationSpaceAgreesWithTheKernel) {
  constexpr U32 interruptLine = 0x3c, end = 0x100, barFlags = 0xf;
  auto const card = reach(cardAddress);
  U32 word = 0;
  card->doReadConfig(0, &word);
  EXPECT_EQ(word, 0x11e81234U);
  // The file's first number is the start of region 0, and stoull() stops at the space after it.
  // The low four bits of the register are flags, not address.
  EXPECT_EQ(card->barAddress(0) & ~barFlags, std::stoull(readFile(cardFolder / "resource"), nullptr, 16));

  card->doReadConfig(interruptLine, &word);
  // Flips one bit of a byte that the kernel's file shows too. The word also carries the three
  // bytes after it, so the cast compares the lowest one alone. The old word is put back because
  // all tests share the card.
  card->doWriteConfig(interruptLine, word ^ 0x40);
  EXPECT_EQ(readFile(cardFolder / "config")[interruptLine], static_cast<char>(word ^ 0x40));
  card->doWriteConfig(interruptLine, word);

  // Four bytes from 0xfe would run past the end at 0x100, and the transfer fails. An offset beyond
  // the end is refused by a range check instead.
  EXPECT_RAISES(card->doReadConfig(end - 2, &word), Kiv::ErrnoException, "read failed");
  EXPECT_RAISES(card->doWriteConfig(end - 2, 0), Kiv::ErrnoException, "write failed");
  EXPECT_RAISES(card->doWriteConfig(end + 1, 0), Kiv::RangeException, "config size 0x00000100");
}

TEST(RealPci, DriverParametersGoToTheKernel) {
  auto const card = reach(cardAddress);
  EXPECT_EQ(card->driverParameter("vendor"), "0x1234");
  for (char const* control : {"auto", "on"}) {
    card->driverParameterIs("power/control", control);
    EXPECT_EQ(card->driverParameter("power/control"), control);
  }
  EXPECT_RAISES(card->driverParameterIs("power/control", "maybe"), Kiv::ErrnoException, errorString(EINVAL));
}

TEST(RealPci, TheInterruptDescriptorWakesUp) {
  std::filesystem::path const driver = "/sys/bus/pci/drivers/uio_pci_generic";
  // Makes the driver accept the card's vendor and device, so that it binds to the card, which no
  // driver holds yet.
  writeFile(driver / "new_id", "1234 11e8");
  std::filesystem::create_symlink("/dev/uio0", "/dev/uio-0000:01:00.0-24-0");
  {
    // The scope releases the card and the descriptor before the card is unplugged.
    auto const card = reach(cardAddress);
    auto const fd = Kiv::make<Kiv::FileDescriptor>("irq");
    card->doIrqFd(0x24, 0, fd);
    pollfd interrupt = {fd->descriptor(), POLLIN, 0};
    // Nothing may be pending yet, or the wake-up below would prove nothing.
    EXPECT_EQ(poll(&interrupt, 1, 0), 0);
    card->doWrite(raiseInterrupt, 1);
    EXPECT_EQ(poll(&interrupt, 1, 10'000), 1);
    EXPECT_EQ(interrupt.revents, POLLIN);
    card->doWrite(acknowledgeInterrupt, 1);
  }
  // The other tests expect a card that no driver holds.
  writeFile(driver / "remove_id", "1234 11e8");
  // Removing the id only stops later matches, and the driver still holds this card. A card plugged
  // in afterwards is left without a driver.
  unplugCard();
  plugCard();
}

TEST(RealPci, LinkControlFindsThePortAndLeavesAStrangeOneAlone) {
  auto const card = reach(cardAddress);
  TraceCapture traces("PciUtils/1-2");
  Fru::tryCtrlFixedFapPcieLink("card", card, true);
  EXPECT_THAT(traces.take(), testing::ElementsAre("tryCtrlFixedFapPcieLink : vendor id = 0x1b36, device id = 0xc"));
  EXPECT_TRUE(equivalent(std::filesystem::path(readFile("/var/run/rc-pci-port-card")),
                         "/sys/bus/pci/devices/0000:00:02.0/config"));
  EXPECT_EQ(read32(card, identity), cardIdentity);
}

/// The test keeps the card's status record itself.
struct RealRemoval : testing::Test {
  // The directory is a member, so it exists before this body runs. Entering it in the global
  // directory makes it reachable as "/status".
  RealRemoval() {
    Kiv::globalDir()->entityPtrIs(statusDir);
    list();
  }
  ~RealRemoval() override {
    Kiv::globalDir()->entityPtrDel("status");
    std::signal(SIGBUS, SIG_DFL);
  }
  void list() { statusDir->pciDeviceStatusIs("device", Hardware::PciDeviceAddr(0, 1, 0, 0, 256, 256), 0); }

  Hardware::PciDeviceStatusDir::Ptr const statusDir = Kiv::make<Hardware::PciDeviceStatusDir>("status");
};

TEST_F(RealRemoval, TheNextAccessAfterAHotPlugReachesTheNewCard) {
  auto const card = reach({}, 0, "/status");
  card->terminateOnHardwareRemovalIs(false);
  // The old card would now read back 0xfffffffe, so the 0 at the end shows that a new one answers.
  card->doWrite(inverter, 1);
  unplugCard();
  statusDir->pciDeviceStatusDel("device");
  plugCard();
  list();
  EXPECT_EQ(card->hardwareInstanceId(), 2U);
  EXPECT_EQ(read32(card, identity), cardIdentity);
  EXPECT_EQ(read32(card, inverter), 0U);
}

/// A connection of this process, and the peer's end of it.
struct Peer {
  explicit Peer(Kiv::Name const& name) {
    int ends[2] = {};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw Kiv::ErrnoException(errno, "socketpair");
    connection = Kiv::make<Kiv::NboAttrLog::Connection>(name, Kiv::OwnedFd(ends[0]));
    end = Kiv::OwnedFd(ends[1]);
  }
  /// Waits that long, in milliseconds, or for good if it is -1.
  bool hungUpOn(int wait) const {
    // No events are asked for, since poll() reports a hang-up regardless. Data that arrives does
    // not wake it.
    pollfd hangUp = {end.get(), 0, 0};
    return poll(&hangUp, 1, wait) == 1 && hangUp.revents & POLLHUP;
  }

  Kiv::Ptr<Kiv::NboAttrLog::Connection> connection;
  Kiv::OwnedFd end;
};

TEST_F(RealRemoval, ItEndsAnAgentThatAsksForItWithoutAllocatingAndHangsUpOnTheStateServer) {
  auto const inChild = [this] {
    showStandardOutput();
    Peer const stateServer(Kiv::NboAttrLog::localStateServerUrl), sameName(stateServer.connection->name());
    Peer const other("fans");
    // The signal must reach the thread that ends the process; this one tells what it saw before the end.
    sigset_t busError;
    sigemptyset(&busError);
    sigaddset(&busError, SIGBUS);
    // A new thread inherits the signal mask, so SIGBUS is blocked before the watcher starts and
    // unblocked here only afterwards.
    pthread_sigmask(SIG_BLOCK, &busError, nullptr);
    std::thread([&] {
      if (!stateServer.hungUpOn(-1) || sameName.hungUpOn(0) || other.hungUpOn(0)) return;
      constexpr std::string_view heard = "the state server, and only it, was hung up on\n";
      [[maybe_unused]] ssize_t const written = write(STDERR_FILENO, heard.data(), heard.size());
    }).detach();
    pthread_sigmask(SIG_UNBLOCK, &busError, nullptr);

    auto const card = reach({}, 0, "/status");
    read32(card, identity);
    unplugCard();
    // The watcher is bound by this too, which is why it uses only poll() and write().
    allocationIsFatal = true;
    statusDir->pciDeviceStatusDel(card->deviceName());
  };
  EXPECT_EXIT(inChild(), ExitedWithCode(0),
              "^SIGBUS caught, likely due to hardware hot removal.\n.*libFru.*/program.*\n"
              "the state server, and only it, was hung up on\n$");
  // The child unplugged the card that the parent shares, so the parent must plug one in again.
  plugCard();
}

TEST(RealPorts, AreTheLow16BitsOfTheAddress) {
  constexpr U32 scratch = 0xe0;
  auto const ports = Fru::hamFactory("ports", Fru::hamTypeIO, nullptr, 0x40, 1, "")->hamImpl();
  EXPECT_FALSE(ports->hardwarePresent());
  // 0x100e0 loses its upper bits and becomes port 0xe0. The byte write then turns 0x11223344 into
  // 0x1122aa44. A word at 0xe2 is refused, as it is not a multiple of 4.
  ports->doWrite(0x10000 + scratch, 0x11223344);
  ports->doWrite8(scratch + 1, 0xaa);
  EXPECT_RAISES(ports->doWrite(scratch + 2, 0), Kiv::RangeException, "Error writing addr 0x000000e2");
  EXPECT_RAISES(read32(ports, scratch + 2), Kiv::RangeException, "Error reading addr 0x000000e2");
  EXPECT_EQ(read32(ports, scratch), 0x1122aa44U);
  EXPECT_EQ(read8(ports, scratch + 3), 0x11);
}

TEST(RealPorts, NeedPrivilege) {
  auto const asNobody = [] {
    // A child inherits the privilege, and the kernel never refuses the level that a process has.
    if (syscall(SYS_iopl, 0) != 0 || setuid(65534) != 0) return;
    // Making the implementation already asks for the privilege, so no access is needed. If nothing
    // is raised, the child returns and the test fails.
    try {
      Fru::hamFactory("ports", Fru::hamTypeIO, nullptr, 0, 0, "")->hamImpl();
    } catch (Kiv::ErrnoException const& error) {
      std::fputs(error.what(), stderr);
      _exit(0);
    }
  };
  EXPECT_EXIT(asNobody(), ExitedWithCode(0), "iopl\\( 3 \\) failed: Operation not permitted");
}

} // namespace

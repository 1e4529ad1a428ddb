// Setting the machine up, and reading its instruments.
#include <tests/Fru/hamimpl/Machine.h>

#include <Kiv/tree/Dir.h>
#include <Platform/Cell.h>

namespace {

// Sets up the small machine that the register tests run on and supplies the helpers that read its
// state. Machine counts the open descriptors and takes over SIGBUS before a test, then restores
// the signal and counts again. The descriptor that the counting itself opens is in both counts, so
// it cancels out. PciMachine adds the card's resource file and hangs a status directory in the
// global tree, which its destructor takes out again.
std::ptrdiff_t openDescriptors() { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); }

} // namespace

std::string bytesOf(std::vector<U32> const& words) {
  return {reinterpret_cast<char const*>(words.data()), words.size() * sizeof(U32)};
}

std::string numberedBytes(U32 size) {
  std::vector<U32> words;
  for (U32 offset = 0; offset < size; offset += sizeof(U32)) words.push_back(offset);
  return bytesOf(words);
}

U32 wordIn(std::filesystem::path const& file, U32 offset) {
  U32 word = 0;
  // A file that ends inside the word leaves the missing bytes zero; an offset past the end throws
  // std::out_of_range.
  readFile(file).copy(reinterpret_cast<char*>(&word), sizeof word, offset);
  return word;
}

U32 read32(Fru::HamImpl::Ptr const& impl, U32 addr) {
  U32 data = untouched;
  impl->doRead(addr, &data);
  return data;
}

U8 read8(Fru::HamImpl::Ptr const& impl, U32 addr) {
  U8 data = untouched;
  impl->doRead8(addr, &data);
  return data;
}

bool isMapped(std::string_view fileName) { return readFile("/proc/self/maps").find(fileName) != std::string::npos; }

std::string printedBy(std::function<void()> const& action) {
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(action());
  return testing::internal::GetCapturedStdout();
}

std::string pointerText(Fru::HamImpl::Ptr const& impl) { return Kiv::format("%p", impl.ptr()).stdString(); }

WriteLimit::WriteLimit(rlim_t offset) {
  getrlimit(RLIMIT_FSIZE, &old_);
  // Only the soft limit drops. Keeping the hard one lets the destructor raise the limit again
  // without privileges.
  rlimit const limit = {offset, old_.rlim_max};
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

Kiv::Ptr<Changes> Changes::of(Kiv::PtrInterface::PtrConst const& object) {
  auto changes = Kiv::make<Changes>();
  changes->notifierIs(object);
  return changes;
}

Machine::Machine() : descriptors_(openDescriptors()) {
  unsetenv("SIMULATION_VMID");
  // The counter is static and outlives each test, so it starts again from zero here.
  busErrors = 0;
  std::signal(SIGBUS, countBusError);
}

Machine::~Machine() {
  std::signal(SIGBUS, SIG_DFL);
  // Members of derived fixtures are gone by now, so whatever descriptors they held must be closed
  // already.
  EXPECT_EQ(openDescriptors(), descriptors_);
}

bool Machine::countsBusErrors() {
  struct sigaction action = {};
  sigaction(SIGBUS, nullptr, &action);
  return action.sa_handler == countBusError;
}

PciMachine::PciMachine() {
  writeFile(card / "resource0", numberedBytes(0x1000));
  Cell::cellIdIs(2);
  // The folder matches the cell id set above, so "/cell/%d/status" with that id leads to
  // statusDir.
  Kiv::globalDir()->subdirIs("cell")->subdirIs("2")->entityPtrIs(statusDir);
}

PciMachine::~PciMachine() { Kiv::globalDir()->subdirDel("cell"); }

Fru::PciHam::Ptr PciMachine::describe(Kiv::String8 const& dirName, U16 bus, bool terminate) {
  // Bus 3 gives 0000:03:00.1, the folder that card is plugged in as.
  return Kiv::make<Fru::PciHam>("registers", 0, 0, "resource0", "card", dirName, Inventory::PciAddress(0, bus, 0, 1),
                                Inventory::PciId(0x1234, 0x5678), terminate);
}

Hardware::PciDeviceStatus::Ptr PciMachine::list(U16 bus, Kiv::Name const& name) {
  return statusDir->pciDeviceStatusIs(name, Hardware::PciDeviceAddr(0, bus, 0, 1, 256, 256), 0);
}

// Simulated registers, and the little else that an agent asks of a PCI device.
#include <Fru/HamImpl/Access.h>
#include <Fru/SimHamImpl.h>

#include <cerrno>
#include <sys/eventfd.h>

namespace Fru {
namespace {

/// A window of size 0 spans the whole address space.
U64 windowOf(HamImpl const& window) { return window.size() != 0 ? window.size() : Access::wholeSpace; }

} // namespace

U32 SimHamImpl::load(U32 addr, U32 width) const {
  U64 const window = windowOf(*this);
  if (U64{addr} + width > window) Access::refuseRead(name(), addr, width, window);
  U32 data = 0;
  for (U32 i = 0; i < width; ++i, ++addr) {
    auto const block = blocks_.find(addr / blockSize);
    if (block != blocks_.end()) data |= U32{block->second[addr % blockSize]} << 8 * i;
  }
  return data;
}

void SimHamImpl::store(U32 addr, U32 width, U32 data) {
  U64 const window = windowOf(*this);
  if (U64{addr} + width > window) Access::refuseWrite(name(), addr, width, window);
  for (U32 i = 0; i < width; ++i, ++addr) blocks_[addr / blockSize][addr % blockSize] = data >> 8 * i;
}

void SimHamImpl::doRead(U32 addr, U32* data) { *data = load(addr, sizeof *data); }
void SimHamImpl::doRead8(U32 addr, U8* data) { *data = load(addr, sizeof *data); }
void SimHamImpl::doWrite(U32 addr, U32 data) { store(addr, sizeof data, data); }
void SimHamImpl::doWrite8(U32 addr, U8 data) { store(addr, sizeof data, data); }

void SimPciHamImpl::doWriteDriverParameter(Kiv::String8 parameter, Kiv::String8 value) {
  parameters_[std::move(parameter)] = std::move(value);
}

void SimPciHamImpl::doReadDriverParameter(Kiv::String8 parameter) {
  auto const found = parameters_.find(parameter);
  readDriverParameterResultIs(found != parameters_.end() ? found->second : Kiv::String8());
}

void SimPciHamImpl::doIrqFd(U32, U32, Kiv::FileDescriptor::Ptr const& fd) {
  KIV_INVARIANT(fd);
  // A counter that nobody raises can be watched like an interrupt file, and stays quiet.
  int const quiet = ::eventfd(0, EFD_CLOEXEC);
  if (quiet < 0) throw Kiv::ErrnoException(errno, "eventfd");
  fd->descriptorIs(quiet);
}

U32 SimPciHamImpl::barAddress(U8) { return 0; }
U64 SimPciHamImpl::barAddress64(U8, U8) { return 0; }

} // namespace Fru

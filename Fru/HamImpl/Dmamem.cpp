// Registers in DMA memory.
#include <Fru/HamImpl.h>
#include <Fru/HamImpl/Access.h>
#include <Kiv/system/Trace.h>
#include <Platform/Dmamem.h>

// Serves 32-bit register reads and writes from a named chunk of DMA memory, attached on the first
// access and then held in mem_. Both accessors go the same way: attach, check the address against
// the window, then touch the word through a volatile member. A chunk that cannot be allocated or
// mapped raises with errno.
KIV_TRACE_FACILITY("Ham");

namespace Fru {

namespace {

constexpr char tag[] = "DmamemHam ";

/// `offset` may be any number, so a word may lie anywhere.
struct [[gnu::packed]] Word {
  U32 volatile value;
};

// The division drops the low two bits of addr, so callers check holdsWord first: 0x10 gives word
// 4, but 0x12 would give word 4 too.
Word& wordAt(void* mem, U32 addr) { return static_cast<Word*>(mem)[addr / sizeof(Word)]; }

} // namespace

bool DmamemHamImpl::ensureAttached() {
  if (!mem_) doDmamemAttach(name());
  return mem_ != nullptr;
}

/// How many bytes from 0 can be reached.
U32 DmamemHamImpl::window() const { return std::min(size(), attachedSize_); }

// The sum is formed in 64 bits, since 0xfffffffc + 4 would wrap to 0 in 32 bits and pass.
bool DmamemHamImpl::holdsWord(U32 addr) const {
  return addr % sizeof(Word) == 0 && U64{addr} + sizeof(Word) <= window();
}

void DmamemHamImpl::doRead(U32 addr, U32* data) {
  if (!ensureAttached()) return;
  if (!holdsWord(addr)) {
    KIV_TRACE(7, tag << this << Access::readAttempt(addr, size()));
    Access::refuseRead(name(), addr, sizeof *data, window());
  }
  *data = wordAt(mem_, addr).value;
  KIV_TRACE(7, tag << this << Access::read("read", addr, *data));
}

void DmamemHamImpl::doWrite(U32 addr, U32 data) {
  if (!ensureAttached()) return;
  KIV_TRACE(7, tag << this << Access::write("write", addr, data));
  if (!holdsWord(addr)) Access::refuseWrite(name(), addr, sizeof data, window());
  wordAt(mem_, addr).value = data;
}

void DmamemHamImpl::doDmamemAttach(Kiv::String8 chunkname) {
  if (mem_) Kiv::throwInternalException("cannot attach " + chunkname + ": a chunk is attached already");
  KIV_TRACE(7, "DmamemHam, attempting to dmamem_alloc " << chunkname);
  // The chunk must reach offset() bytes further than the registers do, since the mapping below
  // starts at offset().
  if (!dmamem_alloc(chunkname.c_str(), U64{offset()} + size())) return handleMapFileNotFound();
  KIV_TRACE(7, "DmamemHam, attempting to dmamem_map " << chunkname);
  mem_ = dmamem_map(chunkname.c_str(), /*writable=*/1, offset(), /*flags=*/0);
  if (!mem_) return handleMapFileNotFound();
  attachedSize_ = size();
  KIV_TRACE(7,
            "DmamemHamImpl::doDmamemAttach " << this << Kiv::format(" size:0x%08x, offset:0x%08x", size(), offset()));
}

void DmamemHamImpl::handleMapFileNotFound() { Access::throwErrno("Error mapping ham file"); }

} // namespace Fru

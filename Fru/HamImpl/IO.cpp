// Registers that are I/O ports.
#include <Fru/HamImpl.h>
#include <Fru/HamImpl/Access.h>
#include <Kiv/system/Trace.h>

#include <sys/io.h>

KIV_TRACE_FACILITY("Ham");

namespace Fru {

namespace {

constexpr int allPorts = 3;
/// Every address names a port by its low 16 bits, so none lies outside the whole space: only the alignment of a word
/// is refused.

U16 portOf(U32 addr) { return static_cast<U16>(addr); }

} // namespace

void IOHamImpl::doInit(Ham::PtrConst const&) {
  if (::iopl(allPorts) != 0) Access::throwErrno("iopl( 3 ) failed");
}

void IOHamImpl::doRead(U32 addr, U32* data) {
  if (addr % sizeof(U32) != 0) {
    KIV_TRACE(7, "IOHam " << this << Kiv::format(" read attempt( 0x%08x )", addr));
    Access::refuseRead(name(), addr, sizeof *data, Access::wholeSpace);
  }
  *data = ::inl(portOf(addr));
  KIV_TRACE(7, "IOHam" << this << Access::read("read", addr, *data));
}

void IOHamImpl::doRead8(U32 addr, U8* data) {
  *data = ::inb(portOf(addr));
  KIV_TRACE(7, "IOHam" << this << Access::read("read8", addr, *data));
}

void IOHamImpl::doWrite(U32 addr, U32 data) {
  KIV_TRACE(7, "IOHam" << this << Access::write("write", addr, data));
  if (addr % sizeof(U32) != 0) Access::refuseWrite(name(), addr, sizeof data, Access::wholeSpace);
  ::outl(data, portOf(addr));
}

void IOHamImpl::doWrite8(U32 addr, U8 data) {
  KIV_TRACE(7, "IOHam" << this << Access::write("write8", addr, data));
  ::outb(data, portOf(addr));
}

} // namespace Fru

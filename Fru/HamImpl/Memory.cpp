// Registers in plain memory.
#include <Fru/HamImpl.h>

namespace Fru {

namespace {

/// Raises if the sum is no index. One that would wrap is none either.
MemoryIndex indexOf(U32 offset, U32 addr) { return addr > UINT32_MAX - offset ? UINT32_MAX : offset + addr; }

} // namespace

void MemoryHamImpl::doRead(U32 addr, U32* data) { *data = memory_.slot(indexOf(offset(), addr)); }

void MemoryHamImpl::doWrite(U32 addr, U32 data) { memory_.slot(indexOf(offset(), addr)) = data; }

} // namespace Fru

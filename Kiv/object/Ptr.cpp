// The allocator of counted objects.
#include <Kiv/object/Exception.h>
#include <Kiv/object/Ptr.h>

#include <new>

namespace Kiv {

namespace {
U32 live = 0;
}

bool VFPtrInterface::enableThreadSafePointers = false;

U32 VFPtrInterface::liveObjects() { return __atomic_load_n(&live, __ATOMIC_RELAXED); }

void* VFPtrInterface::operator new(std::size_t size, ByMake) {
  void* memory = ::operator new(size);
  countUp(live);
  return memory;
}

void VFPtrInterface::operator delete(void* memory, ByMake) { operator delete(memory); }

void VFPtrInterface::operator delete(void* memory) { // NOLINT(misc-new-delete-overloads)
  countDown(live);
  ::operator delete(memory);
}

void throwNullValidPtr() { throwRangeException("null ValidPtr"); }

} // namespace Kiv

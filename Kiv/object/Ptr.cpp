// The allocator of counted objects.
#include <Kiv/object/Exception.h>
#include <Kiv/object/Ptr.h>

#include <new>

namespace Kiv {

namespace {
// Allocates counted objects, tallies those alive, and changes counts where the header's inline
// path does not suffice. With `enableThreadSafePointers` set, an object's count and marks change
// together in one atomic step. Where the word must outlive its object, the last holder frees the
// memory.
U32 live = 0;
}

bool VFPtrInterface::enableThreadSafePointers = false;

U32 VFPtrInterface::liveObjects() { return __atomic_load_n(&live, __ATOMIC_RELAXED); }

void* VFPtrInterface::operator new(std::size_t size, KivByMake) {
  void* memory = ::operator new(size);
  kivCountUp(live);
  return memory;
}

// The language calls this when a constructor throws inside `make`, so the tally raised by
// `operator new` comes down again.
void VFPtrInterface::operator delete(void* memory, KivByMake) { operator delete(memory); }

void VFPtrInterface::operator delete(void* memory) { // NOLINT(misc-new-delete-overloads)
  kivCountDown(live);
  ::operator delete(memory);
}

bool VFPtrInterface::kivReferencesIncUnlessNone() const {
  if (!enableThreadSafePointers) {
    if ((kivReferences_ & kivCountMask) == 0) return false;
    referencesInc();
    return true;
  }
  for (U32 word = __atomic_load_n(&kivReferences_, __ATOMIC_RELAXED);
       (word & kivCountMask) != 0 && !(word & kivClosedMark);) {
    // A failed exchange reloads `word`, so the loop tests count and closed mark afresh before
    // another try.
    if (__atomic_compare_exchange_n(&kivReferences_, &word, word + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
      if (static_cast<S32>(word) < 0) kivHandleWatchedTake();
      return true;
    }
  }
  return false;
}

void VFPtrInterface::kivTakeShared() const {
  if (static_cast<S32>(__atomic_add_fetch(&kivReferences_, 1, __ATOMIC_RELAXED)) < 0) kivHandleWatchedTake();
}

void VFPtrInterface::kivTellTake() const { kivHandleWatchedTake(); }

void VFPtrInterface::kivReleaseShared() const {
  for (U32 word = __atomic_load_n(&kivReferences_, __ATOMIC_RELAXED);;) {
    // A word of 0x80000002 has a count of 2, and the watcher does the release. From 0x80000001 the
    // exchange below leaves 0x80000000, whose count is zero, so `handleZeroRef` follows.
    if (static_cast<S32>(word) < 0 && (word & kivCountMask) > 1) {
      // Once this reference has gone, another thread may end the object at any moment: the watcher lets go of it.
      if (kivReleaseWatched() == 0) handleZeroRef();
      return;
    }
    // The mark may come meanwhile, and then this release is told too.
    if (__atomic_compare_exchange_n(&kivReferences_, &word, word - 1, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
      if (((word - 1) & kivCountMask) == 0) handleZeroRef();
      return;
    }
  }
}

bool VFPtrInterface::kivMarkBitsIs(U32 mark, bool set) const {
  if (enableThreadSafePointers) {
    U32 const before = set ? __atomic_fetch_or(&kivReferences_, mark, __ATOMIC_RELAXED)
                           : __atomic_fetch_and(&kivReferences_, ~mark, __ATOMIC_RELAXED);
    return (before & mark) != 0;
  }
  bool const before = (kivReferences_ & mark) != 0;
  kivReferences_ = set ? kivReferences_ | mark : kivReferences_ & ~mark;
  return before;
}

void VFPtrInterface::kivDestroyLeavingWord(U32 holders) const {
  // Finds the start of the whole object, which is what must be freed; once the destructor has run,
  // the cast no longer could.
  void* const memory = dynamic_cast<void*>(const_cast<VFPtrInterface*>(this));
  U32* const word = &kivReferences_;
  // The end holds the word too, until the object is destroyed.
  __atomic_store_n(word, kivClosedMark | (holders + 1), __ATOMIC_RELEASE);
  const_cast<VFPtrInterface*>(this)->~VFPtrInterface();
  kivCountDown(live);
  kivLetGoOfWord(word, memory);
}

void VFPtrInterface::kivLetGoOfWord(U32* word, void* memory) {
  // With two holders the count starts at 3, and whoever brings it to zero frees the memory; the
  // tally was already lowered at destruction.
  if ((__atomic_sub_fetch(word, 1, __ATOMIC_ACQ_REL) & kivCountMask) == 0) ::operator delete(memory);
}

void throwNullValidPtr() { throwRangeException("null ValidPtr"); }

} // namespace Kiv

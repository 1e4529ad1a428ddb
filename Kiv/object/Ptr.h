// Counted objects and the pointers that own them.
#pragma once

#include <Kiv/object/Scalars.h>

#include <concepts>
#include <cstddef>
#include <utility>

namespace Kiv {

/// The count behind every `Ptr`.
///
/// An object is born with one reference, its maker's, so its constructor may hand out pointers to it freely.
/// `Kiv::make` passes that reference on to the pointer it returns; a plain `new` would lose it, and does not compile.
class VFPtrInterface {
public:
  /// While set, counts change atomically. Set it before a second thread sees any object or string.
  static bool enableThreadSafePointers;

  /// How many objects `make` has made and not yet freed.
  static U32 liveObjects();

  struct KivByMake {};
  static void* operator new(std::size_t size, KivByMake);
  static void operator delete(void* memory, KivByMake);
  static void operator delete(void* memory); // NOLINT(misc-new-delete-overloads): plain new is withheld

  VFPtrInterface(VFPtrInterface const&) = delete;
  VFPtrInterface& operator=(VFPtrInterface const&) = delete;
  virtual ~VFPtrInterface() = default;

  U32 references() const { return __atomic_load_n(&kivReferences_, __ATOMIC_RELAXED) & kivCountMask; }
  /// A watched object's word reads as negative, so a reference taken to it is told to `kivHandleWatchedTake`, and the
  /// taking of any other costs one test of the sum.
  void referencesInc() const {
    if (enableThreadSafePointers) [[unlikely]]
      return kivTakeShared();
    if (static_cast<S32>(++kivReferences_) < 0) [[unlikely]]
      kivTellTake();
  }
  /// Takes a reference unless the last has gone, which another thread may let go of meanwhile. Tells whether it did.
  bool kivReferencesIncUnlessNone() const;
  /// A watched object's word reads as negative, so that the release of any other costs one test, as it always has.
  /// While threads share counts, a release is told as one step with the count's change, so that no other thread can end
  /// the object meanwhile, nor look at it between the two.
  void referencesDec() const {
    if (enableThreadSafePointers) [[unlikely]]
      return kivReleaseShared();
    U32 const left = --kivReferences_;
    if (static_cast<S32>(left) <= 0) [[unlikely]] {
      (left & kivCountMask) == 0 ? handleZeroRef() : kivHandleWatchedRelease();
    }
  }

  static void kivCountUp(U32& count) {
    if (enableThreadSafePointers) [[unlikely]] {
      __atomic_add_fetch(&count, 1, __ATOMIC_RELAXED);
    } else {
      ++count;
    }
  }
  static U32 kivCountDown(U32& count) {
    if (enableThreadSafePointers) [[unlikely]] {
      return __atomic_sub_fetch(&count, 1, __ATOMIC_ACQ_REL);
    }
    return --count;
  }

protected:
  /// The count lies in the low bits of its word; the high ones are marks that change with it, atomically when it does.
  static constexpr U32 kivCountMask = 0x07ffffff;
  /// While threads share counts, no weak pointer's lock takes a reference to an object whose word has this mark: an end
  /// sets it as it decides, and takes it off again only where the object is saved. A lock and an end thus meet on the
  /// count's word alone.
  static constexpr U32 kivClosedMark = 0x08000000;
  /// Every release of a reference that leaves others is told to `kivHandleWatchedRelease`.
  static constexpr U32 kivWatchedMark = 0x80000000;
  /// Free for the most derived class, which sets and clears them with `kivMarkBitsIs`, only while the object is
  /// watched: so a word without the watched mark reads as positive, and the release of the last reference as zero. A
  /// count never comes near them: each reference takes at least a pointer's room.
  static constexpr U32 kivSpareMarks = 0x70000000;

  VFPtrInterface() = default;
  void kivReleaseShared() const;
  void kivTakeShared() const;
  /// Tells `kivHandleWatchedTake`, out of the way of the taking of every other object.
  [[gnu::cold]] void kivTellTake() const;
  virtual void handleZeroRef() const noexcept = 0;
  /// A reference to a watched object has been taken.
  virtual void kivHandleWatchedTake() const noexcept = 0;
  virtual void kivHandleWatchedRelease() const noexcept = 0;
  /// While threads share counts, tells the release of a reference to a watched object and lets go of it, as one step;
  /// gives the count left.
  virtual U32 kivReleaseWatched() const noexcept = 0;
  bool kivMarkedBits(U32 mark) const { return (__atomic_load_n(&kivReferences_, __ATOMIC_RELAXED) & mark) != 0; }
  /// While threads share counts, an object that has ended where weak pointers' anchors may still read its word, as a
  /// lock that read the target just before the anchor was cut does: it is destroyed, and its word stays, closed, until
  /// each of `holders` has let go of it with `kivLetGoOfWord`, and then the memory goes.
  void kivDestroyLeavingWord(U32 holders) const;
  static void kivLetGoOfWord(U32* word, void* memory);
  /// Gives whether `mark` was set before.
  bool kivMarkBitsIs(U32 mark, bool set) const;

  mutable U32 kivReferences_ = 1;
};

/// What all `Ptr`s share. It knows only the count, so a `Ptr<T>` can be held and copied while `T` is incomplete.
class PtrBase {
public:
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(PtrBase const& a, PtrBase const& b) { return a.object_ == b.object_; }
  friend bool operator==(PtrBase const& a, VFPtrInterface const* b) { return a.object_ == b; }

  VFPtrInterface* counted() const { return object_; }
  /// Gives up the reference without letting go of it: the caller owns it now.
  VFPtrInterface* release() noexcept { return std::exchange(object_, nullptr); }

  PtrBase& operator=(PtrBase const&) = delete;

protected:
  struct Adopt {};
  PtrBase() = default;
  PtrBase(VFPtrInterface const* object, Adopt) : object_(const_cast<VFPtrInterface*>(object)) {}
  explicit PtrBase(VFPtrInterface const* object) : PtrBase(object, Adopt{}) {
    if (object_) object_->referencesInc();
  }
  PtrBase(PtrBase const& other) : PtrBase(other.object_) {}
  PtrBase(PtrBase&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ~PtrBase() {
    if (object_) object_->referencesDec();
  }
  void swap(PtrBase& other) noexcept { std::swap(object_, other.object_); }

private:
  VFPtrInterface* object_ = nullptr;
};

/// Owns one reference to a `T`, or is null.
template <class T>
class Ptr : public PtrBase {
public:
  using element_type = T;

  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* object) : PtrBase(object) {}
  Ptr(Ptr const&) = default;
  Ptr(Ptr&&) noexcept = default;
  template <class U>
  requires std::convertible_to<U*, T*> Ptr(Ptr<U> const& other) : PtrBase(other) {}
  template <class U>
  requires std::convertible_to<U*, T*> Ptr(Ptr<U>&& other)
  noexcept : PtrBase(std::move(other)) {}
  /// The old target is let go last, so its destructor already sees the new one.
  Ptr& operator=(Ptr other) noexcept {
    swap(other);
    return *this;
  }
  ~Ptr() = default;

  /// Takes over a reference that the caller owns.
  static Ptr adopt(T* object) { return Ptr(object, Adopt{}); }
  /// Points where `other` does. The caller knows that this is a `T`.
  static Ptr unchecked(PtrBase const& other) { return Ptr(other, Adopt{}); }
  /// The same, taking over the reference of a pointer that goes.
  static Ptr unchecked(PtrBase&& other) { return Ptr(std::move(other), Adopt{}); }

  T* ptr() const { return static_cast<T*>(counted()); }
  T* get() const { return ptr(); }
  T* operator->() const { return ptr(); }
  T& operator*() const { return *ptr(); }

private:
  Ptr(T* object, Adopt tag) : PtrBase(object, tag) {}
  Ptr(PtrBase const& other, Adopt) : PtrBase(other) {}
  Ptr(PtrBase&& other, Adopt) noexcept : PtrBase(std::move(other)) {}
};

template <class T>
using PtrConst = Ptr<T const>;

template <class T>
concept Pointer = std::derived_from<T, PtrBase>;

[[noreturn]] void throwNullValidPtr();

/// A `Ptr` that was not null when it was made.
template <class T>
class ValidPtr : public Ptr<T> {
public:
  ValidPtr(Ptr<T> object) : Ptr<T>(std::move(object)) {
    if (!*this) throwNullValidPtr();
  }
};

template <class T, class... Arguments>
Ptr<T> make(Arguments&&... arguments) {
  return Ptr<T>::adopt(new (VFPtrInterface::KivByMake{}) T(std::forward<Arguments>(arguments)...));
}

/// Null unless `object` is a `T`.
template <class T, class U>
Ptr<T> dynamicCast(Ptr<U> const& object) {
  return dynamic_cast<T*>(object.ptr());
}

} // namespace Kiv

// Storage that holds objects by counted pointer: the type's own code reads it freely and writes it only through calls
// that tell the owner.
#pragma once

#include <Kiv/object/PtrInterface.h>

#include <concepts>
#include <utility>
#include <vector>

namespace Kiv {

/// The storage `S` of an attribute whose values or keys are objects: a counted pointer or a collection. The attribute
/// log keeps count of what the storage of each watched object holds, so every change of it is told to the owner first,
/// through `PtrInterface::kivStores`. A `Held` reads as `S` does, and has no write of its own that tells nobody: the
/// type's own code stores a pointer with `Kiv::store(*this, field_, value)` and a member of a collection with
/// `Kiv::storeIn` or `Kiv::takeFrom`, as the generated mutators do.
template <class S>
class Held;

/// A single reference or child. It reads as the pointer and converts to it; only `exchange` stores, so that a plain
/// `field_ = value` does not compile.
template <class T>
class Held<Ptr<T>> {
public:
  using element_type = T;

  Held() = default;
  /// For the owner's constructor: nothing watches an object that is still being built.
  explicit Held(Ptr<T> pointer) : pointer_(std::move(pointer)) {}
  Held(Held const&) = default;
  Held& operator=(Held const&) = delete;
  ~Held() = default;

  operator Ptr<T> const&() const { return pointer_; }
  template <class U>
  requires(!std::same_as<U, T> && std::convertible_to<T*, U*>) operator Ptr<U>() const { return pointer_; }

  T* ptr() const { return pointer_.ptr(); }
  T* get() const { return pointer_.ptr(); }
  T* operator->() const { return pointer_.ptr(); }
  T& operator*() const { return *pointer_; }
  explicit operator bool() const { return static_cast<bool>(pointer_); }
  VFPtrInterface* counted() const { return pointer_.counted(); }

  friend bool operator==(Held const& a, Held const& b) { return a.pointer_ == b.pointer_; }
  friend bool operator==(Held const& a, PtrBase const& b) { return a.pointer_ == b; }
  friend bool operator==(Held const& a, VFPtrInterface const* b) { return a.pointer_ == b; }

  /// Stores `value` in the storage of `owner`, having told it, and gives back what was there, which the caller lets go
  /// of last: the old target may be all that keeps the owner alive.
  Ptr<T> exchange(PtrInterface const& owner, Ptr<T> value) {
    owner.kivStores(pointer_.counted(), value.counted());
    Ptr<T> old = std::move(pointer_);
    pointer_ = std::move(value);
    return old;
  }

  /// For the attribute log's collector, as a collection offers them: what it holds, and the emptying that nobody hears
  /// of.
  void kivHeld(PtrInterface const* owner, HeldSink& sink) const {
    // Whatever storage holds by counted pointer is an object of the framework's.
    if (pointer_) sink.held(owner, static_cast<PtrInterface const*>(pointer_.counted()));
  }
  U32 kivCount(PtrInterface const& target) const {
    return pointer_ && static_cast<PtrInterface const*>(pointer_.counted()) == &target;
  }
  void kivRelease(std::vector<Ptr<PtrInterface>>& sink) {
    if (pointer_) sink.push_back(Ptr<PtrInterface>::unchecked(std::exchange(pointer_, nullptr)));
  }

private:
  Ptr<T> pointer_;
};

template <class T, class U>
Ptr<T> dynamicCast(Held<Ptr<U>> const& object) {
  return dynamic_cast<T*>(object.ptr());
}

/// A collection. Its reads are the collection's own; the writes that would tell nobody are hidden here, and the helpers
/// in Collection.h, which tell, reach them.
template <class C>
class Held : public C {
public:
  Held() = default;
  Held(Held const&) = delete;
  Held& operator=(Held const&) = delete;
  ~Held() = default;

  void put(auto const&...) = delete;
  void take(auto const&...) = delete;
  void insert(auto const&...) = delete;
  void enter(auto const&...) = delete;
  void withdraw(auto const&...) = delete;
};

} // namespace Kiv

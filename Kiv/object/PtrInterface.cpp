// The end of an object's life, and the one notification loop.
#include <Kiv/object/Exception.h>
#include <Kiv/object/Notifiee.h>
#include <Kiv/object/Tables.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <mutex>

namespace Kiv {

namespace {

/// The innermost of the creators that hold back an entry on this thread.
thread_local PtrInterface::Unheard* innermostUnheard = nullptr;

PtrInterface::ReleaseWatcher* releaseWatcher = nullptr;

/// An object's end lets go of what it holds, and that may end in turn, so a long chain would end ever deeper in the
/// stack. Past this depth an object ends once those under way on the thread are over.
constexpr U32 deepestEnd = 64;
struct Ends {
  U32 underWay = 0;
  /// Those to end once the ends under way are over, made where a chain runs that deep.
  std::vector<PtrInterface const*>* later = nullptr;
};
/// While threads do not share counts, ends come on one thread, and its count lies in plain storage, which is found
/// without a call.
constinit Ends loneEnds;
constinit thread_local Ends sharedEnds;

Ends& endsHere() { return VFPtrInterface::enableThreadSafePointers ? sharedEnds : loneEnds; }

/// While threads share counts, a weak pointer's lock and the cut that an end makes take turns, so that no lock takes a
/// reference to an object that is being freed, nor brings back one that another thread's end has decided on.
std::mutex cutting;

/// Holds `cutting` while threads share counts and `needed`.
class CutGuard {
public:
  explicit CutGuard(bool needed) : lock_(cutting, std::defer_lock) {
    if (needed && VFPtrInterface::enableThreadSafePointers) lock_.lock();
  }

private:
  std::unique_lock<std::mutex> lock_;
};

/// The notifiees that were registered when a change happened, each kept alive until its turn is over.
class Snapshot {
public:
  using Notifiee = PtrInterface::NotifieeConst;

  explicit Snapshot(Notifiee* first) : next_(few_), end_(few_) {
    for (auto* notifiee = first; notifiee; notifiee = notifiee->kivNext()) {
      if (!notifiee->isRegisteredNotifiee()) continue;
      if (end_ == std::end(few_)) moveToHeap(notifiee);
      notifiee->referencesInc();
      *end_++ = notifiee;
    }
  }
  Snapshot(Snapshot const&) = delete;
  Snapshot& operator=(Snapshot const&) = delete;
  ~Snapshot() {
    while (next_ != end_) (*next_++)->referencesDec();
  }

  /// Passes over a notifiee that everybody else has let go of in the meantime.
  Ptr<Notifiee> next() {
    while (next_ != end_) {
      auto notifiee = Ptr<Notifiee>::adopt(*next_++);
      if (notifiee->references() > 1 || notifiee->isNondestructing()) return notifiee;
    }
    return nullptr;
  }

private:
  /// Once the few places are full, all move to the heap, with room for `rest` and those after it.
  void moveToHeap(Notifiee const* rest) {
    U32 count = std::size(few_);
    for (auto const* notifiee = rest; notifiee; notifiee = notifiee->kivNext()) {
      count += notifiee->isRegisteredNotifiee();
    }
    many_ = std::make_unique<Notifiee*[]>(count);
    end_ = std::copy(few_, end_, many_.get());
    next_ = many_.get();
  }

  Notifiee* few_[8];
  std::unique_ptr<Notifiee*[]> many_;
  Notifiee** next_;
  Notifiee** end_;
};

} // namespace

constinit KivAttr const PtrInterface::KivAttrs::zeroReferences{{
    .name = "zeroReferences",
    .id = 5,
    .owner = &kivSpec,
    .traits = Trait::notifying,
    .type = typeOf<bool>,
}};

constinit KivAttr const PtrInterface::KivAttrs::isNondestructing{{
    .name = "isNondestructing",
    .id = 6,
    .owner = &kivSpec,
    .traits = Trait::readable | Trait::writable | Trait::notifying | Trait::overridable | Trait::logged,
    .type = typeOf<bool>,
    .get = operation([](PtrInterface& self) { return self.isNondestructing(); }),
    .set = operation([](PtrInterface& self, bool value) { self.isNondestructingIs(value); }),
    .hook = operation([](NotifieeConst& notifiee) { notifiee.onIsNondestructing(); }),
}};

constinit TypeSpec const PtrInterface::kivSpec{
    .name = "Kiv::PtrInterface",
    .kind = TypeKind::object,
    .size = sizeof(PtrInterface),
    .ops = &valueOps<Reference>,
    .record = &recordSlot<PtrInterface>,
};

KivType const* PtrInterface::_fwkType() { return KivType::of(kivSpec); }
KivType const* PtrInterface::fwkType() const { return _fwkType(); }

PtrInterface::~PtrInterface() {
  // Every object ends through `endGroup`, which has taken the watcher's marks off.
  assert(!marked(spareMarks));
  cutWeakPointers();
  while (notifiees_) notifiees_->forgetNotifier();
}

void PtrInterface::isNondestructingIs(bool nondestructing) {
  if (!copiedFlag_) ownNondestructing_ = nondestructing;
  copiedFlag_ = false;
  if (nondestructing == nondestructing_) return;
  Ptr const alive = this; // If nobody else holds it, the object ends with this call.
  nondestructing_ = nondestructing;
  kivNotify(KivAttrs::isNondestructing);
}

void PtrInterface::kivCopiedNondestructingIs(bool nondestructing) {
  // The setter may be overridden, and so it is called as ever; only its first step knows the value as the peer's. What
  // the notifiees that hear of it set is this process's word, and stays so.
  struct Copied {
    PtrInterface& object;
    explicit Copied(PtrInterface& copy) : object(copy) { object.copiedFlag_ = true; }
    ~Copied() { object.copiedFlag_ = false; }
  };
  Ptr const alive = this; // If nobody else holds it, it ends with this call, but not before the mark is gone.
  copiedNondestructing_ = nondestructing;
  Copied const copied(*this);
  isNondestructingIs(nondestructing);
}

void PtrInterface::zeroReferencesIs(bool) {
  if (!notifiees_) return void(__atomic_fetch_or(&ending_, unheard, __ATOMIC_RELAXED));
  kivNotify(KivAttrs::zeroReferences);
}

void PtrInterface::kivIsCopyIs(bool copy) {
  copy_ = copy;
  watchReleases();
}

bool PtrInterface::kivHeldByStreamAdapter() const {
  for (auto const* notifiee = notifiees_; notifiee && notifiee->isStreamAdapter(); notifiee = notifiee->kivNext()) {
    if (!notifiee->isWeakReference()) return true;
  }
  return false;
}

void PtrInterface::watchReleases() const {
  bool const watch = copy_ && !kivHeldByStreamAdapter();
  if (watch == marked(watchedMark)) return;
  releaseWatcher ? releaseWatcher->looseIs(*this, watch) : kivLooseMarkIs(watch);
}

void PtrInterface::kivReleaseWatcherIs(ReleaseWatcher* watcher) { releaseWatcher = watcher; }

void PtrInterface::stores(VFPtrInterface const* old, VFPtrInterface const* now) const {
  // Whatever storage holds by counted pointer is an object of the framework's.
  if (!dying() && releaseWatcher) {
    releaseWatcher->storing(*this, static_cast<PtrInterface const*>(old), static_cast<PtrInterface const*>(now));
  }
}

void PtrInterface::kivVisitHeld(HeldSink& sink) const {
  auto* const object = const_cast<PtrInterface*>(this);
  for (HeldOps const* storage : fwkType()->heldStorage()) storage->visit(object, sink);
}

void PtrInterface::kivReleaseHeld(std::vector<Ptr>& sink) {
  for (HeldOps const* storage : fwkType()->heldStorage()) storage->release(this, sink);
}

void PtrInterface::handleWatchedTake() const noexcept {
  if (!kivEnds() && releaseWatcher) releaseWatcher->handleTake(*this);
}

void PtrInterface::handleWatchedRelease() const noexcept {
  if (!dying() && releaseWatcher) releaseWatcher->handleRelease(*this);
}

U32 PtrInterface::releaseWatched() const noexcept {
  return !dying() && releaseWatcher ? releaseWatcher->letGo(*this) : kivReleaseReference();
}

void PtrInterface::handleZeroRef() const noexcept {
  if (dying() || endsLater_ || isKept()) return;
  Ends& under = endsHere();
  if (under.underWay >= deepestEnd) {
    try {
      if (!under.later) under.later = new std::vector<PtrInterface const*>;
      under.later->push_back(this);
      endsLater_ = true;
      return;
    } catch (std::bad_alloc const&) {
      // Without the memory to note it, it ends here, deeper in the stack, as every object once did.
    }
  }
  ++under.underWay;
  end();
  if (under.underWay == 1 && under.later) {
    endThoseLeft(*under.later);
    delete std::exchange(under.later, nullptr);
  }
  --under.underWay;
}

void PtrInterface::endThoseLeft(std::vector<PtrInterface const*>& later) noexcept {
  while (!later.empty()) {
    PtrInterface const* const next = later.back();
    later.pop_back();
    next->endsLater_ = false;
    if (next->references() == 0) {
      if (!next->dying() && !next->isKept()) next->end();
    } else if (next->kivIsLoose()) {
      next->referencesInc();
      next->referencesDec();
    }
  }
}

template <class Unreached, class Saved, class LetGo>
U32 PtrInterface::endGroup(std::span<Ptr> group, PtrInterface const* alone, Unreached const& unreached,
                           Saved const& saved, LetGo const& letGo) {
  // From here no look takes them, and they are no longer among those noted: their end is decided here alone. One that
  // ends alone is forgotten before it takes a reference of its own, which a look could otherwise take hold of too.
  auto const forget = [alone](PtrInterface const& object) {
    if (object.marked(spareMarks) && releaseWatcher) releaseWatcher->forget(object, alone != nullptr);
  };
  // Where another thread may lock a weak pointer to one, the lock either comes first and holds it, which the check of
  // what is saved sees, or finds its end begun and gives nothing.
  bool const anchored = alone ? bool(alone->anchor_)
                              : std::ranges::any_of(group, [](Ptr const& object) { return bool(object->anchor_); });
  if (alone) {
    forget(*alone);
    alone->endingIs(Ending::hearing);
    countUp(alone->references_);
    group.front() = Ptr::adopt(const_cast<PtrInterface*>(alone));
  } else {
    CutGuard const guard(anchored);
    if (!unreached(std::span<Ptr const>(group))) {
      for (auto& object : group) object = nullptr;
      return 0;
    }
    for (auto const& object : group) object->endingIs(Ending::hearing);
  }
  for (auto const& object : group) forget(*object);
  // A hook may take a pointer for a moment, or keep one and so save the object. No release of one that hears is told.
  bool heard = false;
  for (auto const& object : group) {
    try {
      object->zeroReferencesIs(true);
    } catch (...) {
      reportException("the end of an object");
    }
    heard |= (__atomic_load_n(&object->ending_, __ATOMIC_RELAXED) & unheard) == 0;
  }
  std::size_t kept = 0;
  {
    // A weak pointer's lock on another thread, which takes a reference for a moment, waits until they are decided.
    CutGuard const guard(anchored);
    kept = saved(group, heard);
    for (auto const& object : group.subspan(kept)) {
      object->endingIs(Ending::dying);
      object->cutWeakPointers();
    }
  }
  // Those saved are let go of as any reference is: a loose copy is looked at as if its hook had let go of it.
  for (auto& object : group.first(kept)) {
    object->endingIs(Ending::no);
    object = nullptr;
  }
  std::span<Ptr> const ending = group.subspan(kept);
  letGo(std::span<Ptr const>(ending));
  U32 takenHold = 0;
  for (auto& object : ending) {
    auto* const freed = static_cast<PtrInterface*>(object.release());
    // What other threads did with it before they let go of it comes before its end.
    if ((__atomic_load_n(&freed->references_, __ATOMIC_ACQUIRE) & countMask) == 1) {
      delete freed;
      continue;
    }
    ++takenHold;
    freed->endingIs(Ending::no);
    freed->anchor_ = nullptr;
    freed->referencesDec();
  }
  return takenHold;
}

void PtrInterface::end() const noexcept {
  // The group holds the object's own reference, for as long as its end takes.
  Ptr self[1];
  endGroup(
      self, this, [](std::span<Ptr const>) { return true; },
      [](std::span<Ptr> group, bool) -> std::size_t {
        PtrInterface const& object = *group.front();
        return object.references() > 1 || object.isKept();
      },
      [](std::span<Ptr const>) {});
}

U32 PtrInterface::kivEnd(std::span<Ptr> group, std::function<bool(std::span<Ptr const>)> const& unreached,
                         std::function<std::size_t(std::span<Ptr>, bool)> const& saved,
                         std::function<void(std::span<Ptr const>)> const& letGo) {
  return endGroup(group, nullptr, unreached, saved, letGo);
}

Ptr<Anchor> PtrInterface::kivAnchor() const {
  // Another thread may ask at the same moment.
  CutGuard const guard(true);
  if (!anchor_) anchor_ = make<Anchor>(dying() ? nullptr : this);
  return anchor_;
}

void PtrInterface::cutWeakPointers() const {
  if (anchor_) __atomic_store_n(&anchor_->target_, nullptr, __ATOMIC_RELEASE);
}

PtrInterface* Anchor::lock() const {
  CutGuard const guard(true);
  PtrInterface* const object = target();
  if (!object) return nullptr;
  if (object->referencesIncUnlessNone()) {
    // Once its end has begun, its last reference has gone, and it takes one of its own only after it has said so.
    if (object->ending() == Ending::no) return object;
    object->kivReleaseReference();
    return nullptr;
  }
  // A non-destructing object outlives its last reference, and a weak pointer brings it back.
  if (object->ending() != Ending::no || !object->kivIsKept()) return nullptr;
  object->referencesInc();
  return object;
}

PtrInterface::Unheard::Unheard(PtrInterface& owner, KivAttr const& attr, Any const& key)
    : owner_(owner), attr_(attr), key_(key), outerOnOwner_(owner.watched_),
      outer_(std::exchange(innermostUnheard, this)) {
  owner.watched_ = true;
}

PtrInterface::Unheard::~Unheard() {
  innermostUnheard = outer_;
  owner_.watched_ = outerOnOwner_;
}

void PtrInterface::hear(KivAttr const& attr, Any const& key) const {
  for (Unheard* unheard = innermostUnheard; unheard; unheard = unheard->outer_) {
    if (&unheard->owner_ == this && &unheard->attr_ == &attr && unheard->key_ == key) unheard->heard_ = true;
  }
}

void PtrInterface::announce(KivAttr const& attr, Any const& key) const {
  kivHeard(attr, key);
  AttrSpec const& spec = attr.spec();
  // What an object empties once it has begun to end is only heard of.
  bool const handled = kivRunsHandler(attr);
  if (!handled && !spec.changed) return notifyAll(attr, key);
  PtrConst const alive = this;
  auto* const self = const_cast<PtrInterface*>(this);
  auto const notify = [&] { spec.changed ? void(spec.changed(self, &key)) : notifyAll(attr, key); };
  if (handled) {
    // Whatever the handler makes of it, the change has been made, and whoever observes the object must hear of it.
    try {
      spec.handler(self, &key);
    } catch (...) {
      notify();
      throw;
    }
  }
  notify();
}

void PtrInterface::notifyAll(KivAttr const& attr, Any const& key) const {
  if (!attr.is(Trait::notifying)) return;
  kivHeard(attr, key);
  PtrConst const alive = this;
  for (Snapshot snapshot(notifiees_); auto const notifiee = snapshot.next();) {
    try {
      if (&attr == &KivAttrs::zeroReferences) {
        notifiee->onZeroReferences();
      } else {
        notifiee->kivOnChange(attr, key);
      }
    } catch (...) {
      notifiee->onNotificationException(attr.id());
    }
  }
}

} // namespace Kiv

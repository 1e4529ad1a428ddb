// The end of an object's life, and the one notification loop.
#include <Kiv/object/Exception.h>
#include <Kiv/object/Notifiee.h>
#include <Kiv/object/Tables.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <thread>

namespace Kiv {

namespace {

/// The innermost of the creators that hold back an entry on this thread.
thread_local PtrInterface::KivUnheard* innermostUnheard = nullptr;

PtrInterface::KivReleaseWatcher* releaseWatcher = nullptr;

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

/// A moment's wait in a spin, which tells the processor so.
void pause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

Ends& endsHere() { return VFPtrInterface::enableThreadSafePointers ? sharedEnds : loneEnds; }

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

/// Tells each notifiee in a snapshot of those of `notifier` of a change that has been heard of. What one raises goes to
/// its own `onNotificationException`, and the others are still told.
[[gnu::always_inline]] inline void notifyHeard(PtrInterface const& notifier, KivAttr const& attr, Any const& key) {
  if (!attr.is(Trait::notifying)) return;
  PtrInterface::PtrConst const alive = &notifier;
  bool const isZeroReferences = &attr == &PtrInterface::KivAttrs::zeroReferences;
  for (Snapshot snapshot(notifier.kivFirstNotifiee()); auto const notifiee = snapshot.next();) {
    try {
      if (isZeroReferences) {
        notifiee->onZeroReferences();
      } else {
        notifiee->kivOnChange(attr, key);
      }
    } catch (...) {
      notifiee->onNotificationException(attr.id());
    }
  }
}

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
  // Every object ends through `kivEndOf`, which has taken the watcher's marks off and cut its weak pointers.
  assert(!kivMarkedBits(kivSpareMarks));
  if (Anchor const* const anchor = kivAnchor_) {
    anchor->cut();
    anchor->referencesDec();
  }
  while (kivNotifiees_) kivNotifiees_->kivForgetNotifier();
}

void PtrInterface::isNondestructingIs(bool nondestructing) {
  if (!kivCopiedFlag_) kivOwnNondestructing_ = nondestructing;
  kivCopiedFlag_ = false;
  if (nondestructing == kivNondestructing_) return;
  Ptr const alive = this; // If nobody else holds it, the object ends with this call.
  kivNondestructing_ = nondestructing;
  kivNotify(KivAttrs::isNondestructing);
}

void PtrInterface::kivCopiedNondestructingIs(bool nondestructing) {
  // The setter may be overridden, and so it is called as ever; only its first step knows the value as the peer's. What
  // the notifiees that hear of it set is this process's word, and stays so.
  struct Copied {
    PtrInterface& object;
    explicit Copied(PtrInterface& copy) : object(copy) { object.kivCopiedFlag_ = true; }
    ~Copied() { object.kivCopiedFlag_ = false; }
  };
  Ptr const alive = this; // If nobody else holds it, it ends with this call, but not before the mark is gone.
  kivCopiedNondestructing_ = nondestructing;
  Copied const copied(*this);
  isNondestructingIs(nondestructing);
}

void PtrInterface::zeroReferencesIs(bool) {
  if (!kivNotifiees_) return void(__atomic_fetch_or(&kivEnding_, kivUnheardMark, __ATOMIC_RELAXED));
  kivNotify(KivAttrs::zeroReferences);
}

void PtrInterface::kivIsCopyIs(bool copy) {
  kivCopy_ = copy;
  kivWatchReleases();
}

bool PtrInterface::kivHeldByStreamAdapter() const {
  for (auto const* notifiee = kivNotifiees_; notifiee && notifiee->isStreamAdapter(); notifiee = notifiee->kivNext()) {
    if (!notifiee->isWeakReference()) return true;
  }
  return false;
}

void PtrInterface::kivWatchReleases() const {
  bool const watch = kivCopy_ && !kivHeldByStreamAdapter();
  if (watch == kivMarkedBits(kivWatchedMark)) return;
  releaseWatcher ? releaseWatcher->looseIs(*this, watch) : kivLooseMarkIs(watch);
}

void PtrInterface::kivReleaseWatcherIs(KivReleaseWatcher* watcher) { releaseWatcher = watcher; }

void PtrInterface::kivTellStores(VFPtrInterface const* old, VFPtrInterface const* now) const {
  // Whatever storage holds by counted pointer is an object of the framework's.
  if (old != now && !kivDying() && releaseWatcher) {
    releaseWatcher->storing(*this, static_cast<PtrInterface const*>(old), static_cast<PtrInterface const*>(now));
  }
}

void PtrInterface::kivVisitHeld(HeldSink& sink) const {
  auto* const object = const_cast<PtrInterface*>(this);
  for (HeldOps const* storage : fwkType()->heldStorage()) {
    if (sink.enough()) return;
    storage->visit(object, sink);
  }
}

U32 PtrInterface::kivCountHeld(PtrInterface const& target) const {
  U32 count = 0;
  for (HeldOps const* storage : fwkType()->heldStorage())
    count += storage->count(const_cast<PtrInterface*>(this), target);
  return count;
}

void PtrInterface::kivReleaseHeld(std::vector<Ptr>& sink) {
  for (HeldOps const* storage : fwkType()->heldStorage()) storage->release(this, sink);
}

void PtrInterface::kivHandleWatchedTake() const noexcept {
  if (!kivEnds() && releaseWatcher) releaseWatcher->handleTake(*this);
}

void PtrInterface::kivHandleWatchedRelease() const noexcept {
  if (!kivDying() && releaseWatcher) releaseWatcher->handleRelease(*this);
}

U32 PtrInterface::kivReleaseWatched() const noexcept {
  return !kivDying() && releaseWatcher ? releaseWatcher->letGo(*this) : kivReleaseReference();
}

void PtrInterface::handleZeroRef() const noexcept {
  U8 const ending = __atomic_load_n(&kivEnding_, __ATOMIC_RELAXED);
  if ((ending & kivStageBits) == static_cast<U8>(KivStage::dying) || (ending & kivLaterMark) || kivIsKept()) return;
  Ends& under = endsHere();
  if (under.underWay >= deepestEnd) {
    try {
      if (!under.later) under.later = new std::vector<PtrInterface const*>;
      // Until then it has not begun to end, and the list holds it: a weak pointer's lock takes it as any other.
      under.later->push_back(this);
      __atomic_fetch_or(&kivEnding_, kivLaterMark, __ATOMIC_RELAXED);
      kivCountUp(kivReferences_);
      return;
    } catch (std::bad_alloc const&) {
      // Without the memory to note it, it ends here, deeper in the stack, as every object once did.
    }
  }
  ++under.underWay;
  kivEndByCount();
  if (under.underWay == 1 && under.later) {
    kivEndThoseLeft(*under.later);
    delete std::exchange(under.later, nullptr);
  }
  --under.underWay;
}

void PtrInterface::kivEndThoseLeft(std::vector<PtrInterface const*>& later) noexcept {
  while (!later.empty()) {
    PtrInterface const* const next = later.back();
    later.pop_back();
    // Whoever lets go of the last reference ends it, this or another holder, as any object.
    __atomic_fetch_and(&next->kivEnding_, static_cast<U8>(~kivLaterMark), __ATOMIC_RELEASE);
    next->referencesDec();
  }
}

[[gnu::always_inline]] inline bool PtrInterface::kivSavedAlone(PtrInterface const& object) noexcept {
  // While threads share counts, the word is closed as the object is found unheld, in one step, so that no lock takes
  // it from then on.
  U32 word = __atomic_load_n(&object.kivReferences_, __ATOMIC_ACQUIRE);
  do {
    if ((word & kivCountMask) > 1 || object.kivIsKept()) return true;
    if (!enableThreadSafePointers) return false;
  } while (!__atomic_compare_exchange_n(&object.kivReferences_, &word, word | kivClosedMark, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  return false;
}

void PtrInterface::kivFreeUnderAnchors() noexcept {
  Anchor* const anchor = __atomic_load_n(&kivAnchor_, __ATOMIC_ACQUIRE);
  // A lock on another thread may have read this target from any anchor that ever pointed here just before it was cut
  // off: the word outlives them all, closed, and each anchor lets go of it as it ends.
  void* const memory = dynamic_cast<void*>(this);
  U32 holders = 0;
  for (Anchor* at = anchor; at; at = at->previous_.ptr()) {
    at->outlivedWord_ = &kivReferences_;
    at->outlivedMemory_ = memory;
    ++holders;
  }
  kivDestroyLeavingWord(holders);
}

// One object that ends by its count is a group of one without rules, known as such where it is compiled.
template <std::size_t extent>
[[gnu::always_inline]] inline U32 PtrInterface::kivEndOf(std::span<Ptr, extent> group,
                                                         KivEndRules const* rules) noexcept {
  if (rules && !rules->unreached(std::span<Ptr const>(group))) {
    for (auto& object : group) object = nullptr;
    return 0;
  }
  // From here no look takes them, and they are no longer among those noted: their end is decided here alone. All of a
  // group begin at once, so that what one of them holds of the others is not noted again as it is forgotten.
  for (auto const& object : group) object->kivStageIs(KivStage::hearing);
  // A watched one is forgotten in any case: another thread that has just let go of a reference to it may be noting it
  // under the watcher's lock, and so it ends only once the watcher has let go of it.
  for (auto const& object : group) {
    if (object->kivMarkedBits(kivSpareMarks | kivWatchedMark) && releaseWatcher) releaseWatcher->forget(*object);
  }
  // One that ends by its count is forgotten before it takes a reference of its own, which a look could otherwise take
  // hold of too.
  if (!rules) kivCountUp(group.front()->kivReferences_);
  // A hook may take a pointer for a moment, or keep one and so save the object, and so may a weak pointer's lock on any
  // thread. No release of one that hears is told.
  bool heard = false;
  for (auto const& object : group) {
    try {
      object->zeroReferencesIs(true);
    } catch (...) {
      reportException("the end of an object");
    }
    // Only a group's rules ask.
    if (rules) heard |= (__atomic_load_n(&object->kivEnding_, __ATOMIC_RELAXED) & kivUnheardMark) == 0;
  }
  // While threads share counts, a lock on another thread waits while a group is decided: the word of each that has
  // an anchor, which the hooks may have made too, is closed to locks meanwhile.
  if (enableThreadSafePointers && rules) [[unlikely]] {
    for (auto const& object : group) {
      if (!__atomic_load_n(&object->kivAnchor_, __ATOMIC_ACQUIRE)) continue;
      heard = true;
      __atomic_fetch_or(&object->kivReferences_, kivClosedMark, __ATOMIC_ACQ_REL);
      __atomic_fetch_or(&object->kivEnding_, kivClosedHereMark, __ATOMIC_RELAXED);
    }
  }
  std::size_t const kept = rules ? rules->saved(group, heard) : kivSavedAlone(*group.front());
  // No weak pointer reaches the rest from here. What other threads did with one before they let go of it comes before
  // its end.
  for (std::size_t at = kept; at < group.size(); ++at) {
    PtrInterface const& object = *group[at];
    if (rules) __atomic_load_n(&object.kivReferences_, __ATOMIC_ACQUIRE);
    object.kivStageIs(KivStage::dying);
    if (Anchor const* const anchor = __atomic_load_n(&object.kivAnchor_, __ATOMIC_ACQUIRE)) anchor->cut();
  }
  // Those saved are let go of as any reference is: a loose copy is looked at as if its hook had let go of it. A lock
  // that waits takes it once its word is open again.
  for (std::size_t at = 0; at < kept; ++at) {
    PtrInterface const& object = *group[at];
    if (__atomic_load_n(&object.kivEnding_, __ATOMIC_RELAXED) & kivClosedHereMark) {
      __atomic_fetch_and(&object.kivReferences_, ~kivClosedMark, __ATOMIC_RELEASE);
    }
    object.kivStageIs(KivStage::no);
    group[at] = nullptr;
  }
  if (rules) rules->letGo(std::span<Ptr const>(group).subspan(kept));
  U32 takenHold = 0;
  for (std::size_t at = kept; at < group.size(); ++at) {
    auto* const freed = static_cast<PtrInterface*>(group[at].release());
    if (!freed) __builtin_unreachable();
    // Nothing takes hold of one that ends by its count once it has been found unheld.
    if (!rules || (__atomic_load_n(&freed->kivReferences_, __ATOMIC_ACQUIRE) & kivCountMask) == 1) {
      if (enableThreadSafePointers && __atomic_load_n(&freed->kivAnchor_, __ATOMIC_ACQUIRE)) [[unlikely]] {
        freed->kivFreeUnderAnchors();
      } else {
        delete freed;
      }
      continue;
    }
    // Its weak pointers stay null; one made from here reaches it again.
    ++takenHold;
    freed->kivMarkBitsIs(kivClosedMark, false);
    freed->kivStageIs(KivStage::no);
    freed->referencesDec();
  }
  return takenHold;
}

void PtrInterface::kivEndByCount() const noexcept {
  // The group holds the object's own reference, which it takes once the watcher has forgotten the object.
  Ptr self[1] = {Ptr::adopt(const_cast<PtrInterface*>(this))};
  kivEndOf(std::span<Ptr, 1>(self), nullptr);
}

U32 PtrInterface::kivEnd(std::span<Ptr> group, std::function<bool(std::span<Ptr const>)> const& unreached,
                         std::function<std::size_t(std::span<Ptr>, bool)> const& saved,
                         std::function<void(std::span<Ptr const>)> const& letGo) {
  KivEndRules const rules{unreached, saved, letGo};
  return kivEndOf(group, &rules);
}

Ptr<Anchor> PtrInterface::kivRenewAnchor() const {
  for (;;) {
    // Another thread may ask at the same moment.
    Anchor* const anchor = __atomic_load_n(&kivAnchor_, __ATOMIC_ACQUIRE);
    // One that a lock cut off while the object lives gives way to another, which the weak pointers made from here
    // share.
    if (anchor && (anchor->target() || kivDying())) return anchor;
    Kiv::Ptr<Anchor> fresh = make<Anchor>(kivDying() ? nullptr : this);
    Anchor* expected = anchor;
    if (!__atomic_compare_exchange_n(&kivAnchor_, &expected, fresh.ptr(), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      continue;
    }
    // The new one takes over the object's reference to the old, which another thread may be taking at this moment.
    fresh->previous_ = Kiv::Ptr<Anchor>::adopt(anchor);
    Kiv::Ptr<Anchor> shared = fresh;
    fresh.release();
    return shared;
  }
}

// A lock on another thread may ask as the object's end destroys it: its memory stays while anchors point at it, as for
// the word, and its stage reads as dying from before it was cut off.
__attribute__((no_sanitize("vptr"))) bool PtrInterface::kivTakeBack() const noexcept {
  // A non-destructing object that outlived its last reference has not begun to end; any other has, or is about to. A
  // lock may ask of one that another thread has just destroyed, whose memory stays: so the fields are read here, and
  // not through the accessors, whose own code checks the object's type.
  auto const stage = static_cast<KivStage>(__atomic_load_n(&kivEnding_, __ATOMIC_ACQUIRE) & kivStageBits);
  return stage == KivStage::no && kivOwnNondestructing_;
}

Anchor::~Anchor() {
  if (outlivedWord_) kivLetGoOfWord(outlivedWord_, outlivedMemory_);
}

// The two below may read the word of a target that has just been destroyed, whose memory stays for them: its type is
// no longer the one that the pointer names.
__attribute__((no_sanitize("vptr"))) PtrInterface* Anchor::lockShared(PtrInterface* object) const {
  U32 word = __atomic_load_n(&object->kivReferences_, __ATOMIC_RELAXED);
  do {
    // One test finds a closed word, a count of zero and a watched object alike, which take the long way.
    if ((word & (kivWatchedMark | kivClosedMark | kivCountMask)) - 1 >= kivCountMask) [[unlikely]]
      return lockClosedOrAtZero(object);
  } while (
      !__atomic_compare_exchange_n(&object->kivReferences_, &word, word + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));
  return object;
}

__attribute__((no_sanitize("vptr"))) PtrInterface* Anchor::lockClosedOrAtZero(PtrInterface* object) const {
  for (U32 tries = 1;; ++tries) {
    U32 word = __atomic_load_n(&object->kivReferences_, __ATOMIC_ACQUIRE);
    if (word & kivClosedMark) {
      // An end decides on the object: it opens the word again, or cuts the object off. Either is a moment's work.
      if (target() != object) return nullptr;
      if (tries % 64 == 0) {
        std::this_thread::yield();
      } else {
        pause();
      }
      continue;
    }
    if ((word & kivCountMask) == 0 && !object->kivTakeBack()) {
      cut();
      return nullptr;
    }
    if (__atomic_compare_exchange_n(&object->kivReferences_, &word, word + 1, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
      if (static_cast<S32>(word) < 0) object->kivHandleWatchedTake();
      return object;
    }
  }
}

PtrInterface* Anchor::lockWatchedOrAtZero(PtrInterface* object) const {
  if ((object->kivReferences_ & kivCountMask) != 0 || object->kivTakeBack()) {
    object->referencesInc();
    return object;
  }
  cut();
  return nullptr;
}

PtrInterface::KivUnheard::KivUnheard(PtrInterface& owner, KivAttr const& attr, Any const& key)
    : owner_(owner), attr_(attr), key_(key), outerOnOwner_(owner.kivWatched_),
      outer_(std::exchange(innermostUnheard, this)) {
  owner.kivWatched_ = true;
}

PtrInterface::KivUnheard::~KivUnheard() {
  innermostUnheard = outer_;
  owner_.kivWatched_ = outerOnOwner_;
}

void PtrInterface::kivHear(KivAttr const& attr, Any const& key) const {
  for (KivUnheard* unheard = innermostUnheard; unheard; unheard = unheard->outer_) {
    if (&unheard->owner_ == this && &unheard->attr_ == &attr && unheard->key_ == key) unheard->heard_ = true;
  }
}

void PtrInterface::kivAnnounce(KivAttr const& attr, Any const& key) const {
  kivHeard(attr, key);
  AttrSpec const& spec = attr.spec();
  // What an object empties once it has begun to end is only heard of.
  bool const handled = kivRunsHandler(attr);
  // Most attributes have neither: their notifiees are told from here, without a further call.
  if (!handled && !spec.changed) return notifyHeard(*this, attr, key);
  PtrConst const alive = this;
  auto* const self = const_cast<PtrInterface*>(this);
  auto const notify = [&] { spec.changed ? void(spec.changed(self, &key)) : kivNotifyHeard(attr, key); };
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

void PtrInterface::kivNotifyAll(KivAttr const& attr, Any const& key) const {
  if (kivWatched_ && attr.is(Trait::notifying)) kivHear(attr, key);
  kivNotifyHeard(attr, key);
}

void PtrInterface::kivStoredUnheard(KivAttr const& attr) const {
  PtrConst const alive = this;
  for (Snapshot snapshot(kivNotifiees_); auto const notifiee = snapshot.next();) {
    try {
      notifiee->kivOnStoredUnheard(attr);
    } catch (...) {
      notifiee->onNotificationException(attr.id());
    }
  }
}

void PtrInterface::kivNotifyHeard(KivAttr const& attr, Any const& key) const { notifyHeard(*this, attr, key); }

} // namespace Kiv

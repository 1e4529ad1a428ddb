// The end of an object's life, and the one notification loop.
#include <Kiv/object/Exception.h>
#include <Kiv/object/Notifiee.h>
#include <Kiv/object/Tables.h>

#include <algorithm>
#include <memory>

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

/// The loose copies that hear of their end on this thread, innermost first.
struct Hearing {
  PtrInterface const* copy;
  Hearing const* outer;
};
constinit thread_local Hearing const* innermostHearing = nullptr;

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
  if (marked(spareMarks) && releaseWatcher) releaseWatcher->forget(*this);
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
  if (!notifiees_) return void(endUnheard_ = true);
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

bool PtrInterface::kivHearsOfEndHere() const {
  for (Hearing const* hearing = innermostHearing; hearing; hearing = hearing->outer) {
    if (hearing->copy == this) return true;
  }
  return false;
}

void PtrInterface::handleWatchedRelease() const noexcept {
  if (!dying_ && releaseWatcher) releaseWatcher->handleRelease(*this);
}

U32 PtrInterface::releaseWatched() const noexcept {
  return !dying_ && releaseWatcher ? releaseWatcher->letGo(*this) : kivReleaseReference();
}

void PtrInterface::handleZeroRef() const noexcept {
  if (dying_ || endsLater_ || isKept()) return;
  Ends& under = VFPtrInterface::enableThreadSafePointers ? sharedEnds : loneEnds;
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
      if (!next->dying_ && !next->isKept()) next->end();
    } else if (next->kivIsLoose()) {
      next->referencesInc();
      next->referencesDec();
    }
  }
}

void PtrInterface::end() const noexcept {
  // From here no look takes the copy, which is no longer among those noted: its end is decided here alone.
  if (marked(spareMarks) && releaseWatcher) releaseWatcher->forget(*this);
  // A hook may take a pointer for a moment, or keep it and so save the object.
  countUp(references_);
  auto const hear = [this] {
    try {
      const_cast<PtrInterface*>(this)->zeroReferencesIs(true);
    } catch (...) {
      reportException("the end of an object");
    }
  };
  if (!kivIsLoose()) {
    hear();
  } else {
    Hearing const*& innermost = innermostHearing;
    Hearing const hearing{this, innermost};
    innermost = &hearing;
    hear();
    innermost = hearing.outer;
  }
  // A copy that a hook saved is looked at as if the hook had let go of a reference to it.
  if (references() > 1 && kivIsLoose() && releaseWatcher) releaseWatcher->handleRelease(*this);
  if ((countDown(references_) & countMask) > 0 || isKept()) return;

  dying_ = true;
  cutWeakPointers();
  delete this;
}

bool PtrInterface::kivHearOfEnd(std::span<Ptr const> group) {
  bool heard = false;
  for (auto const& object : group) {
    object->endUnheard_ = false;
    try {
      object->zeroReferencesIs(true);
    } catch (...) {
      reportException("the end of an object");
    }
    heard |= !object->endUnheard_;
  }
  return heard;
}

U32 PtrInterface::kivEndTogether(std::span<Ptr> group, std::function<void()> const& letGo) {
  // From here their last references end nothing, and nobody finds them half emptied: they end here, once all that
  // they held has gone.
  for (auto const& object : group) {
    object->dying_ = true;
    object->cutWeakPointers();
  }
  letGo();
  std::vector<PtrInterface*> ending;
  U32 takenHold = 0;
  for (auto& object : group) {
    if (object->references() == 1) {
      ending.push_back(object.ptr());
    } else {
      ++takenHold;
      object->dying_ = false;
      object->anchor_ = nullptr;
    }
    object = nullptr;
  }
  for (PtrInterface* const object : ending) delete object;
  return takenHold;
}

Ptr<Anchor> PtrInterface::kivAnchor() const {
  if (!anchor_) anchor_ = make<Anchor>(dying_ ? nullptr : this);
  return anchor_;
}

void PtrInterface::cutWeakPointers() const {
  if (anchor_) anchor_->target_ = nullptr;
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

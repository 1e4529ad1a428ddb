// The root of all counted objects: their marks, their end, and the notifiees that observe them.
#pragma once

#include <Kiv/object/Attr.h>

#include <cstdint>
#include <functional>
#include <span>

namespace Kiv {

class Anchor;

class PtrInterface : public VFPtrInterface {
public:
  using Ptr = Kiv::Ptr<PtrInterface>;
  using PtrConst = Kiv::Ptr<PtrInterface const>;
  class NotifieeConst;

  /// The attributes that the framework gives to objects.
  struct KivAttrs {
    static KivAttr const zeroReferences, isNondestructing;
  };
  static TypeSpec const kivSpec;
  static KivType const* _fwkType();

  PtrInterface() = default;
  ~PtrInterface() override;

  virtual void hasNotificationActiveIs(bool active) { kivNotificationActive_ = active; }
  /// A non-destructing object outlives its last reference.
  virtual void isNondestructingIs(bool nondestructing);
  /// Called when the last reference has gone, before the destructor.
  virtual void zeroReferencesIs(bool);
  /// The record of the most derived declared type.
  virtual KivType const* fwkType() const;

  bool hasNotificationActive() const { return kivNotificationActive_; }
  bool isNondestructing() const { return kivNondestructing_; }
  /// Whether the attribute log has made the object here after one of another process. The flag that the other process
  /// gives it reads as any, but keeps it alive only where this process has set the flag itself.
  bool kivIsCopy() const { return kivCopy_; }
  void kivIsCopyIs(bool copy);
  /// Whether a stream adapter holds it: one of the notifiees that stand first, as stream adapters do, that is not weak.
  bool kivHeldByStreamAdapter() const;
  /// Whether it is a copy that no stream adapter holds: then each release of a reference to it that leaves others is
  /// told to the watcher of releases. It changes only as the copy's notifiees do.
  bool kivIsLoose() const { return kivMarkedBits(kivWatchedMark); }

  /// Hears of what happens to loose copies and to the records of theirs that hold objects: each reference taken and let
  /// go of, on whatever thread does it, each write of their storage, each copy that becomes loose or no longer is, and
  /// each end. It keeps marks of its own on them, which lie only on what it watches, but for `kivMemberMayHold`. The
  /// attribute log is the one watcher: copies may hold each other, as their sources do.
  class KivReleaseWatcher {
  public:
    /// A reference to the loose copy has been taken. It is never told of a copy whose end has begun.
    virtual void handleTake(PtrInterface const& copy) noexcept = 0;
    /// A reference to the loose copy has gone, and others stay. It is never told of a copy whose end has begun.
    virtual void handleRelease(PtrInterface const& copy) noexcept = 0;
    /// While threads share counts, the same of a reference that it lets go of itself, as one step against its looks.
    /// Gives the count left.
    virtual U32 letGo(PtrInterface const& copy) noexcept = 0;
    /// The copy is loose from now on, or no longer. It sets the watched mark, and takes its own off.
    virtual void looseIs(PtrInterface const& copy, bool loose) noexcept = 0;
    /// The watched object begins to end, by its count or in a group that `kivEnd` ends: no look may take it from now
    /// on, and it takes its marks off. Its end waits for the watcher's lock, so that no other thread still notes it.
    virtual void forget(PtrInterface const& copy) noexcept = 0;
    /// The storage of `holder`, which is watched, lets go of `old` and comes to hold `now`, as `kivStores` tells.
    virtual void storing(PtrInterface const& holder, PtrInterface const* old, PtrInterface const* now) noexcept = 0;

  protected:
    ~KivReleaseWatcher() = default;
  };
  static void kivReleaseWatcherIs(KivReleaseWatcher* watcher);
  /// The watcher's marks, each set and cleared by the watcher alone. Setting gives whether it was set before.
  enum class KivWatchMark : U32 { noted = 0x40000000, grouped = 0x20000000, heldFromOutside = 0x10000000 };
  static_assert((0x70000000 & ~kivSpareMarks) == 0);
  bool kivMarked(KivWatchMark mark) const { return kivMarkedBits(static_cast<U32>(mark)); }
  bool kivMarkIs(KivWatchMark mark, bool set) const { return kivMarkBitsIs(static_cast<U32>(mark), set); }
  void kivLooseMarkIs(bool loose) const { kivMarkBitsIs(kivWatchedMark, loose); }
  /// Whether the storage of an object that the watcher groups may hold this one, where the watcher does not group this
  /// one: the watcher sets it where it counts such a reference, or where this one leaves a group and is no longer
  /// watched, and reads it only of what it does not group, which may have been grouped since, so it never clears it.
  /// Unlike the marks above, it may lie on an object that is not watched, and goes with the object. Only the watcher
  /// writes it, under its lock, as a write of storage or a look tells it, which the loop's thread makes, as it makes
  /// the writes of the flags beside it.
  bool kivMemberMayHold() const { return kivMemberMayHold_; }
  void kivMemberMayHoldIs(bool may) const { kivMemberMayHold_ = may; }
  /// Whether its last reference went while too many ends were under way on a thread, which ends it once they are over.
  bool kivEndsLater() const { return (__atomic_load_n(&kivEnding_, __ATOMIC_RELAXED) & kivLaterMark) != 0; }
  /// Lets go of a reference, and gives the count left: for the watcher of releases, which tells of its last.
  U32 kivReleaseReference() const { return kivCountDown(kivReferences_) & kivCountMask; }
  /// Whether its end has begun: it hears of it, or it is being emptied and freed.
  bool kivEnds() const { return kivStage() != KivStage::no; }
  /// The flag as the object that this one copies has it. Unlike `isNondestructingIs`, it is not this process's word;
  /// what this process's code sets meanwhile, as a notifiee that hears of it does, is.
  void kivCopiedNondestructingIs(bool nondestructing);
  /// The flag as the copied object gave it last, whatever the flag reads now.
  bool kivCopiedNondestructing() const { return kivCopiedNondestructing_; }
  /// What this process's code itself set the flag to last: false if it never has. Whatever else the flag reads was
  /// given by a peer.
  bool kivOwnNondestructing() const { return kivOwnNondestructing_; }
  /// Whether the flag keeps the object alive after its last reference: only this process's own word does, for a copy
  /// and for an object of this process's own that a peer has marked alike.
  bool kivIsKept() const { return kivOwnNondestructing_; }
  bool kivMarkedForDeletion() const { return kivMarkedForDeletion_; }
  void kivMarkedForDeletionIs(bool marked) { kivMarkedForDeletion_ = marked; }

  /// The first of all notifiees that have this object as their notifier, registered or not.
  NotifieeConst* kivFirstNotifiee() const { return kivNotifiees_; }

  /// Tells each registered notifiee that `attr` has changed, under `key` if it is a collection.
  template <class... K>
  void kivNotify(KivAttr const& attr, K const&... key) const {
    if (kivNotifiees_) kivNotifyAll(attr, Any(Any::of(key)...));
  }

  /// Whether the handler of `attr` runs for a change now. A handler may refuse a change, and a destructor can refuse
  /// nothing: once the object has begun to end, none runs.
  bool kivRunsHandler(KivAttr const& attr) const { return attr.spec().handler && !kivDying(); }

  /// Tells the creators that hold back an entry of this object under `key` of `attr` that it is no longer unheard: it
  /// has been announced, or the attribute log has sent it to a peer as it passed over the collection.
  void kivHeard(KivAttr const& attr, Any const& key) const {
    if (kivWatched_) kivHear(attr, key);
  }

  /// While one lives, it tells whether `key` of `attr` has been heard of: announced, by a change or a notification, or
  /// sent by the log. A creator holds one while the handler decides on what it has entered unheard: once heard of, the
  /// entry must stand.
  class KivUnheard {
  public:
    KivUnheard(PtrInterface& owner, KivAttr const& attr, Any const& key);
    KivUnheard(KivUnheard const&) = delete;
    KivUnheard& operator=(KivUnheard const&) = delete;
    ~KivUnheard();

    bool heard() const { return heard_; }

  private:
    friend PtrInterface;
    PtrInterface& owner_;
    KivAttr const& attr_;
    Any const& key_;
    bool heard_ = false;
    bool const outerOnOwner_;
    KivUnheard* const outer_;
  };

  /// What follows each change: the attribute's handler, if it has one, then the notification.
  template <class... K>
  void kivChanged(KivAttr const& attr, K const&... key) const {
    if (kivNotifiees_ || attr.spec().handler || attr.spec().changed) kivAnnounce(attr, Any(Any::of(key)...));
  }
  /// The object's storage lets go of `old`, or comes to hold `now`, or both: either may be null. It is told once `now`
  /// exists, and before `old` is let go of. The watcher of releases hears of it for a watched object. Every change of
  /// what storage that `kivVisitHeld` visits holds is told so: the generated mutators, records and reflection do it,
  /// and so does whatever the type's own code stores there, through `Kiv::store`.
  void kivStores(VFPtrInterface const* old, VFPtrInterface const* now) const {
    // The mark is the sign of the word, and so an object that nothing watches pays one test.
    if (kivMarkedBits(kivWatchedMark)) [[unlikely]]
      kivTellStores(old, now);
  }
  /// The object's own code has stored a reference of `attr` without announcing it, as the procedure of a reference
  /// that is made on first read may. Each notifiee's `kivOnStoredUnheard` hears of it, and what that raises goes to
  /// its `onNotificationException`, as a hook's does.
  void kivStoredUnheard(KivAttr const& attr) const;
  /// Gives `sink` every counted pointer that the object's storage holds: of a declared type, what the storage of its
  /// attributes holds. Of a record, its key and its value.
  virtual void kivVisitHeld(HeldSink& sink) const;
  /// How many counted pointers to `target` its storage holds itself, as `kivVisitHeld` would give them, at a cost that
  /// does not grow with what a collection holds, but for an array's slots.
  virtual U32 kivCountHeld(PtrInterface const& target) const;
  /// Moves every counted pointer that its storage holds into `sink`, as its end empties it. Nobody hears of that.
  virtual void kivReleaseHeld(std::vector<Kiv::Ptr<PtrInterface>>& sink);
  /// Whether it is the record of a key in a collection, which its owner holds, whose key or value may be an object.
  virtual bool kivIsRecord() const { return false; }

  /// What weak pointers to this object share.
  Kiv::Ptr<Anchor> kivAnchor() const;

  /// The end of objects that nothing holds but each other and `group`, which holds each once more; one object's end
  /// is the group of one. First, `unreached` tells whether nothing has taken hold of them since the caller found them
  /// unreached: if something has, they are let go of, and end as any object does. Else each forgets the watcher's marks
  /// and hears of its end, as of its last reference, with all that it holds still in place. Then `saved` moves those
  /// that something took hold of meanwhile to the front of the group, and gives how many: they live on, and are let go
  /// of as any reference is. It is told whether anything may have taken hold: a notifiee heard, or a type's own
  /// `zeroReferencesIs` that does not leave the hearing to the framework's, or, while threads share counts, one of them
  /// has a weak pointer, which another thread may lock meanwhile. No weak pointer's lock takes hold while it decides.
  /// The rest end together: from here no weak pointer reaches them, `letGo` has them let go of what they hold, and they
  /// are freed. Gives how many of the rest something took hold of after all, which a fault of the caller's can make:
  /// each is left to that holder, emptied.
  static U32 kivEnd(std::span<Ptr> group, std::function<bool(std::span<Ptr const>)> const& unreached,
                    std::function<std::size_t(std::span<Ptr>, bool)> const& saved,
                    std::function<void(std::span<Ptr const>)> const& letGo);

protected:
  friend Anchor;
  void handleZeroRef() const noexcept final;
  void kivHandleWatchedTake() const noexcept final;
  void kivHandleWatchedRelease() const noexcept final;
  U32 kivReleaseWatched() const noexcept final;

private:
  /// What the one end of all objects asks of a group's caller. An object that ends by its count has none: nothing but
  /// its count and its flag can save it, and nothing is let go of by hand.
  struct KivEndRules {
    std::function<bool(std::span<Ptr const>)> const& unreached;
    std::function<std::size_t(std::span<Ptr>, bool)> const& saved;
    std::function<void(std::span<Ptr const>)> const& letGo;
  };

  void kivAnnounce(KivAttr const& attr, Any const& key) const;
  void kivNotifyAll(KivAttr const& attr, Any const& key) const;
  /// The same for a change that has been heard of already, as one that is announced has.
  void kivNotifyHeard(KivAttr const& attr, Any const& key) const;
  void kivHear(KivAttr const& attr, Any const& key) const;
  [[gnu::cold]] void kivTellStores(VFPtrInterface const* old, VFPtrInterface const* now) const;
  /// The end of every object: of `group` by the caller's `rules`, or of one whose last reference has gone, which the
  /// group holds without counting until the object has been forgotten.
  template <std::size_t extent>
  static U32 kivEndOf(std::span<Ptr, extent> group, KivEndRules const* rules) noexcept;
  /// Each of those left lets go of the reference that the list holds, in turn, from the bottom of the stack again, and
  /// so ends unless something has taken hold of it meanwhile: then it ends as any other when its last reference goes,
  /// and a loose copy is looked at as that reference goes.
  static void kivEndThoseLeft(std::vector<PtrInterface const*>& later) noexcept;
  /// Watches the releases of a copy whenever no stream adapter holds it, which changes only as its notifiees do. The
  /// mark is set before the release that lets a stream adapter's hold go, so that release is told too.
  void kivWatchReleases() const;
  /// Hears of the end, and ends unless that has saved it.
  void kivEndByCount() const noexcept;
  /// Whether the end of an object by its count leaves it, held by another reference or by its flag.
  static bool kivSavedAlone(PtrInterface const& object) noexcept;
  /// Whether a weak pointer's lock takes the object back after its last reference has gone.
  bool kivTakeBack() const noexcept;
  /// Gives the anchor that weak pointers made from here share, where there is none that reaches the object.
  Kiv::Ptr<Anchor> kivRenewAnchor() const;
  /// Frees an object that has ended while threads shared counts and anchors pointed at it.
  [[gnu::cold]] void kivFreeUnderAnchors() noexcept;

  /// Where it stands in its end: it hears of it, and then it is emptied and freed. Other threads read it.
  enum class KivStage : U8 { no, hearing, dying };
  static constexpr U8 kivStageBits = 0x03;
  /// Set by the framework's own `zeroReferencesIs` where no notifiee heard of the end.
  static constexpr U8 kivUnheardMark = 0x10;
  /// Its last reference went while too many ends were under way on a thread: it ends once they are over, and the list
  /// of those holds a reference meanwhile. The collector reads it on its own thread, and so it lies in the stage's
  /// byte, which atomics take.
  static constexpr U8 kivLaterMark = 0x20;
  /// While an end has closed the word to locks as it decides.
  static constexpr U8 kivClosedHereMark = 0x40;
  KivStage kivStage() const {
    return static_cast<KivStage>(__atomic_load_n(&kivEnding_, __ATOMIC_ACQUIRE) & kivStageBits);
  }
  bool kivDying() const { return kivStage() == KivStage::dying; }
  /// Only the thread that ends the object sets its stage, and the marks beside it go.
  void kivStageIs(KivStage stage) const { __atomic_store_n(&kivEnding_, static_cast<U8>(stage), __ATOMIC_RELEASE); }

  mutable NotifieeConst* kivNotifiees_ = nullptr;
  /// What weak pointers share, which holds one reference to it. Another thread may read it at any moment.
  mutable Anchor* kivAnchor_ = nullptr;
  bool kivNotificationActive_ = false;
  bool kivNondestructing_ = false;
  mutable U8 kivEnding_ = static_cast<U8>(KivStage::no);
  // The marks that are seldom read share a byte, so that an object is no larger for them. Only code that holds a
  // reference writes them.
  bool kivMarkedForDeletion_ : 1 = false;
  /// What this process itself has set the flag to last.
  bool kivOwnNondestructing_ : 1 = false;
  bool kivCopy_ : 1 = false;
  /// While an `KivUnheard` watches one of its entries.
  bool kivWatched_ : 1 = false;
  /// Between the peer's flag's arrival and its setter's first step, which takes it as not this process's word.
  bool kivCopiedFlag_ : 1 = false;
  /// What the copied object gave its flag as last.
  bool kivCopiedNondestructing_ : 1 = false;
  mutable bool kivMemberMayHold_ : 1 = false;
};

/// Outlives an object to tell that it has gone: what all weak pointers to it share.
class Anchor : public PtrInterface {
public:
  explicit Anchor(PtrInterface const* target) : target_(const_cast<PtrInterface*>(target)) {}
  ~Anchor() override;
  /// For a look that cannot end the target's life.
  PtrInterface* target() const { return __atomic_load_n(&target_, __ATOMIC_ACQUIRE); }
  /// Takes a reference to the target for the caller, who owns it, or gives null: see `WeakPtr`.
  [[gnu::always_inline]] PtrInterface* lock() const {
    // Cut off is cut off, also for a lock that threads share.
    PtrInterface* const object = __atomic_load_n(&target_, __ATOMIC_ACQUIRE);
    if (!object) return nullptr;
    if (enableThreadSafePointers) [[unlikely]]
      return lockShared(object);
    // A word that reads as positive holds a count above zero, and no watched mark.
    U32 const word = object->kivReferences_;
    if (static_cast<S32>(word) <= 0) [[unlikely]]
      return lockWatchedOrAtZero(object);
    object->kivReferences_ = word + 1;
    return object;
  }

private:
  friend PtrInterface;
  /// While threads share counts, a lock takes its reference by a compare-and-swap of the target's word, which the end
  /// closes as it decides whether something holds the target; so no lock takes hold of an object that an end has
  /// decided on, and an end and the locks of any number of threads meet on that one word. A lock may read the target
  /// just before it is cut off: an object that ends while anchors point at it is destroyed, but its memory, with its
  /// word closed, stays until they have all gone.
  PtrInterface* lockShared(PtrInterface* object) const;
  /// The same for a watched object, one whose count is zero, or one whose word is closed.
  [[gnu::cold, gnu::noinline]] PtrInterface* lockClosedOrAtZero(PtrInterface* object) const;
  PtrInterface* lockWatchedOrAtZero(PtrInterface* object) const;
  /// Cuts the target off for good.
  void cut() const { __atomic_store_n(&target_, nullptr, __ATOMIC_RELEASE); }

  mutable PtrInterface* target_;
  /// The anchor that it replaced, which another thread may be taking a reference to as the target gets this one.
  Kiv::Ptr<Anchor> previous_;
  /// Once its target has ended while threads shared counts: the word that it holds, and the target's memory.
  U32* outlivedWord_ = nullptr;
  void* outlivedMemory_ = nullptr;
};

inline Kiv::Ptr<Anchor> PtrInterface::kivAnchor() const {
  // Another thread may ask at the same moment.
  Anchor* const anchor = __atomic_load_n(&kivAnchor_, __ATOMIC_ACQUIRE);
  if (anchor && anchor->target()) [[likely]]
    return anchor;
  return kivRenewAnchor();
}

/// Points at a `T` without keeping it alive.
///
/// It gives its object until the object's end has decided, after its hooks, that nothing holds it; from then on it
/// gives null, on every thread. So a hook reads its object, and the objects that end with it, as they stand, and
/// whatever locks one and keeps it, a hook or another thread meanwhile, keeps it whole: the object is saved. Null once
/// is null for good: a lock that finds the last reference gone and the end not yet begun, as one on another thread
/// can, gives null, and so does every lock through that weak pointer from then on, even where a hook then saves the
/// object; a weak pointer made from the object after that reaches it again. An object whose end has been put off,
/// because too many were under way, has not begun to end, and a lock takes it, as it takes back a non-destructing
/// object after its last reference. The same holds for copies that end together. While threads share counts, an object
/// that ends while weak pointers to it remain is destroyed as ever, but its memory stays until the last of them goes.
template <class T>
class WeakPtr {
public:
  WeakPtr() = default;
  WeakPtr(Ptr<T> const& object) : anchor_(object ? Reference::unchecked(object)->kivAnchor() : nullptr) {}

  operator Ptr<T>() const {
    Anchor const* const anchor = anchor_.ptr();
    return Ptr<T>::adopt(anchor ? static_cast<T*>(anchor->lock()) : nullptr);
  }
  Ptr<T> lock() const { return *this; }
  /// For a look that cannot end the object's life.
  T* ptr() const { return static_cast<T*>(anchor_ ? anchor_->target() : nullptr); }

private:
  Ptr<Anchor> anchor_;
};

} // namespace Kiv

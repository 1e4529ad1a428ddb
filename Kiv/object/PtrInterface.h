// The root of all counted objects: their marks, their end, and the notifiees that observe them.
#pragma once

#include <Kiv/object/Attr.h>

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

  virtual void hasNotificationActiveIs(bool active) { notificationActive_ = active; }
  /// A non-destructing object outlives its last reference.
  virtual void isNondestructingIs(bool nondestructing);
  /// Called when the last reference has gone, before the destructor.
  virtual void zeroReferencesIs(bool);
  /// The record of the most derived declared type.
  virtual KivType const* fwkType() const;

  bool hasNotificationActive() const { return notificationActive_; }
  bool isNondestructing() const { return nondestructing_; }
  /// Whether the attribute log has made the object here after one of another process. The flag that the other process
  /// gives it reads as any, but keeps it alive only where this process has set the flag itself.
  bool kivIsCopy() const { return copy_; }
  void kivIsCopyIs(bool copy);
  /// Whether a stream adapter holds it: one of the notifiees that stand first, as stream adapters do, that is not weak.
  bool kivHeldByStreamAdapter() const;
  /// Whether it is a copy that no stream adapter holds: then each release of a reference to it that leaves others is
  /// told to the watcher of releases. It changes only as the copy's notifiees do.
  bool kivIsLoose() const { return marked(watchedMark); }

  /// Hears of the releases of loose copies, on whatever thread lets go of a reference, and keeps marks of its own on
  /// them, which lie only on a loose copy. The attribute log is the one watcher: copies may hold each other, as their
  /// sources do.
  class ReleaseWatcher {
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
    /// The copy, which carries one of its marks, begins to end: no look may take it from now on, and it takes its
    /// marks off. It ends `alone`, by its count, or in a group that `kivEnd` ends.
    virtual void forget(PtrInterface const& copy, bool alone) noexcept = 0;
    /// The storage of `holder`, which is watched, lets go of `old` and comes to hold `now`, as `kivStores` tells.
    virtual void storing(PtrInterface const& holder, PtrInterface const* old, PtrInterface const* now) noexcept = 0;

  protected:
    ~ReleaseWatcher() = default;
  };
  static void kivReleaseWatcherIs(ReleaseWatcher* watcher);
  /// The watcher's marks, each set and cleared by the watcher alone. Setting gives whether it was set before.
  enum class WatchMark : U32 { noted = 0x40000000, settled = 0x20000000, held = 0x10000000 };
  static_assert((0x70000000 & ~spareMarks) == 0);
  bool kivMarked(WatchMark mark) const { return marked(static_cast<U32>(mark)); }
  bool kivMarkIs(WatchMark mark, bool set) const { return marksIs(static_cast<U32>(mark), set); }
  void kivLooseMarkIs(bool loose) const { marksIs(watchedMark, loose); }
  /// Whether its last reference went while too many ends were under way on a thread, which ends it once they are over.
  bool kivEndsLater() const { return endsLater_; }
  /// Lets go of a reference, and gives the count left: for the watcher of releases, which tells of its last.
  U32 kivReleaseReference() const { return countDown(references_) & countMask; }
  /// Whether its end has begun: it hears of it, or it is being emptied and freed.
  bool kivEnds() const { return ending() != Ending::no; }
  /// The flag as the object that this one copies has it. Unlike `isNondestructingIs`, it is not this process's word;
  /// what this process's code sets meanwhile, as a notifiee that hears of it does, is.
  void kivCopiedNondestructingIs(bool nondestructing);
  /// The flag as the copied object gave it last, whatever the flag reads now.
  bool kivCopiedNondestructing() const { return copiedNondestructing_; }
  /// What this process's code itself set the flag to last: false if it never has. Whatever else the flag reads was
  /// given by a peer.
  bool kivOwnNondestructing() const { return ownNondestructing_; }
  /// Whether the flag keeps the object alive after its last reference.
  bool kivIsKept() const { return isKept(); }
  bool kivMarkedForDeletion() const { return markedForDeletion_; }
  void kivMarkedForDeletionIs(bool marked) { markedForDeletion_ = marked; }

  /// The first of all notifiees that have this object as their notifier, registered or not.
  NotifieeConst* kivFirstNotifiee() const { return notifiees_; }

  /// Tells each registered notifiee that `attr` has changed, under `key` if it is a collection.
  template <class... K>
  void kivNotify(KivAttr const& attr, K const&... key) const {
    if (notifiees_) notifyAll(attr, Any(Any::of(key)...));
  }

  /// Whether the handler of `attr` runs for a change now. A handler may refuse a change, and a destructor can refuse
  /// nothing: once the object has begun to end, none runs.
  bool kivRunsHandler(KivAttr const& attr) const { return attr.spec().handler && !dying(); }

  /// Tells the creators that hold back an entry of this object under `key` of `attr` that it is no longer unheard: it
  /// has been announced, or the attribute log has sent it to a peer as it passed over the collection.
  void kivHeard(KivAttr const& attr, Any const& key) const {
    if (watched_) hear(attr, key);
  }

  /// While one lives, it tells whether `key` of `attr` has been heard of: announced, by a change or a notification, or
  /// sent by the log. A creator holds one while the handler decides on what it has entered unheard: once heard of, the
  /// entry must stand.
  class Unheard {
  public:
    Unheard(PtrInterface& owner, KivAttr const& attr, Any const& key);
    Unheard(Unheard const&) = delete;
    Unheard& operator=(Unheard const&) = delete;
    ~Unheard();

    bool heard() const { return heard_; }

  private:
    friend PtrInterface;
    PtrInterface& owner_;
    KivAttr const& attr_;
    Any const& key_;
    bool heard_ = false;
    bool const outerOnOwner_;
    Unheard* const outer_;
  };

  /// What follows each change: the attribute's handler, if it has one, then the notification.
  template <class... K>
  void kivChanged(KivAttr const& attr, K const&... key) const {
    if (notifiees_ || attr.spec().handler || attr.spec().changed) announce(attr, Any(Any::of(key)...));
  }
  /// The object's storage lets go of `old`, or comes to hold `now`, or both: either may be null. It is told once `now`
  /// exists, and before `old` is let go of. The watcher of releases hears of it for a watched object. Every change of
  /// what storage that `kivVisitHeld` visits holds is told so: the generated mutators, records and reflection do it,
  /// and so does whatever the type's own code stores there, through `Kiv::store`.
  void kivStores(VFPtrInterface const* old, VFPtrInterface const* now) const {
    if (old != now && marked(watchedMark)) [[unlikely]]
      stores(old, now);
  }
  /// Gives `sink` every counted pointer that the object's storage holds: of a declared type, what the storage of its
  /// attributes holds. Of a record, its key and its value.
  virtual void kivVisitHeld(HeldSink& sink) const;
  /// Moves every counted pointer that its storage holds into `sink`, as its end empties it. Nobody hears of that.
  virtual void kivReleaseHeld(std::vector<Kiv::Ptr<PtrInterface>>& sink);
  /// Whether it is the record of a key in a collection, which its owner holds.
  virtual bool kivIsRecord() const { return false; }

  /// What weak pointers to this object share.
  Kiv::Ptr<Anchor> kivAnchor() const;

  /// The end of objects that nothing holds but each other and `group`, which holds each once more; one object's end
  /// is the group of one. First, `unreached` tells, against a weak pointer's lock on another thread, whether nothing
  /// has taken hold of them since the caller found them unreached: if something has, they are let go of, and end as any
  /// object does. Else each forgets the watcher's marks and hears of its end, as of its last reference, with all that
  /// it holds still in place. Then `saved` moves those that something took hold of meanwhile to the front of the
  /// group, and gives how many: they live on, and are let go of as any reference is. It is told whether anything heard:
  /// a notifiee, or a type's own `zeroReferencesIs` that does not leave the hearing to the framework's. The rest end
  /// together: from here no weak pointer reaches them, `letGo` has them let go of what they hold, and they are freed.
  /// Gives how many of the rest something took hold of after all, which a fault of the caller's can make: each is left
  /// to that holder, emptied.
  static U32 kivEnd(std::span<Ptr> group, std::function<bool(std::span<Ptr const>)> const& unreached,
                    std::function<std::size_t(std::span<Ptr>, bool)> const& saved,
                    std::function<void(std::span<Ptr const>)> const& letGo);

protected:
  friend Anchor;
  void handleZeroRef() const noexcept final;
  void handleWatchedTake() const noexcept final;
  void handleWatchedRelease() const noexcept final;
  U32 releaseWatched() const noexcept final;

private:
  void announce(KivAttr const& attr, Any const& key) const;
  void notifyAll(KivAttr const& attr, Any const& key) const;
  void cutWeakPointers() const;
  void hear(KivAttr const& attr, Any const& key) const;
  void stores(VFPtrInterface const* old, VFPtrInterface const* now) const;
  /// Hears of the end, and ends unless that has saved it.
  void end() const noexcept;
  template <class Unreached, class Saved, class LetGo>
  static U32 endGroup(std::span<Ptr> group, PtrInterface const* alone, Unreached const& unreached, Saved const& saved,
                      LetGo const& letGo);
  /// Each of those left ends in turn, from the bottom of the stack again. One that a weak pointer has taken hold of
  /// meanwhile lives on, and ends as any other when its last reference goes; a loose copy is looked at as if that
  /// reference had gone.
  static void endThoseLeft(std::vector<PtrInterface const*>& later) noexcept;
  /// Watches the releases of a copy whenever no stream adapter holds it, which changes only as its notifiees do. The
  /// mark is set before the release that lets a stream adapter's hold go, so that release is told too.
  void watchReleases() const;
  /// A copy is kept by this process's word alone, whatever the copied object's flag says, before or after.
  bool isKept() const { return copy_ ? ownNondestructing_ : nondestructing_; }

  /// Where it stands in its end: it hears of it, and then it is emptied and freed. Other threads read it, and a weak
  /// pointer's lock gives nothing once it has begun, so that the stage is set before the end takes its own reference.
  enum class Ending : U8 { no, hearing, dying };
  /// Beside the stage: set by the framework's own `zeroReferencesIs` where no notifiee heard of the end.
  static constexpr U8 unheard = 0x10;
  Ending ending() const { return static_cast<Ending>(__atomic_load_n(&ending_, __ATOMIC_SEQ_CST) & ~unheard); }
  bool dying() const { return ending() == Ending::dying; }
  /// Ordered against the counts while threads share them; a store that orders costs a barrier, which an object that one
  /// thread ends does without.
  void endingIs(Ending ending) const {
    if (enableThreadSafePointers) [[unlikely]]
      return __atomic_store_n(&ending_, static_cast<U8>(ending), __ATOMIC_SEQ_CST);
    __atomic_store_n(&ending_, static_cast<U8>(ending), __ATOMIC_RELAXED);
  }

  mutable NotifieeConst* notifiees_ = nullptr;
  mutable Kiv::Ptr<Anchor> anchor_;
  bool notificationActive_ = false;
  bool nondestructing_ = false;
  mutable U8 ending_ = static_cast<U8>(Ending::no);
  // The marks that are seldom read share a byte, so that an object is no larger for them.
  bool markedForDeletion_ : 1 = false;
  /// What this process itself has set the flag to last.
  bool ownNondestructing_ : 1 = false;
  bool copy_ : 1 = false;
  /// Its last reference went while too many ends were under way on this thread: it ends once they are over.
  mutable bool endsLater_ : 1 = false;
  /// While an `Unheard` watches one of its entries.
  bool watched_ : 1 = false;
  /// Between the peer's flag's arrival and its setter's first step, which takes it as not this process's word.
  bool copiedFlag_ : 1 = false;
  /// What the copied object gave its flag as last.
  bool copiedNondestructing_ : 1 = false;
};

/// Outlives an object to tell that it has gone.
class Anchor : public PtrInterface {
public:
  explicit Anchor(PtrInterface const* target) : target_(const_cast<PtrInterface*>(target)) {}
  /// For a look that cannot end the target's life.
  PtrInterface* target() const { return __atomic_load_n(&target_, __ATOMIC_ACQUIRE); }
  /// Takes a reference to the target for the caller, who owns it, or gives null once the target's end has begun.
  /// While threads share counts, it is taken against the end's cut, so that it is never taken to an object that
  /// another thread is freeing, nor to one whose last reference has gone.
  PtrInterface* lock() const;

private:
  friend PtrInterface;
  mutable PtrInterface* target_;
};

/// Points at a `T` without keeping it alive, and is null from the moment its destruction begins.
template <class T>
class WeakPtr {
public:
  WeakPtr() = default;
  WeakPtr(Ptr<T> const& object) : anchor_(object ? Reference::unchecked(object)->kivAnchor() : nullptr) {}

  operator Ptr<T>() const { return Ptr<T>::adopt(anchor_ ? static_cast<T*>(anchor_->lock()) : nullptr); }
  Ptr<T> lock() const { return *this; }
  /// For a look that cannot end the object's life.
  T* ptr() const { return static_cast<T*>(anchor_ ? anchor_->target() : nullptr); }

private:
  Ptr<Anchor> anchor_;
};

} // namespace Kiv

// Reactors: objects whose handlers run when the objects that they watch change.
#pragma once

#include <Kiv/object/Notifiee.h>
#include <Kiv/object/Type.h>

namespace Kiv {

class WatchBase;

/// The activity that a notifiee runs in. There is only the agent's own event loop, so nobody has one.
class ActivityConfig : public PtrInterface {
public:
  static KivType const* _fwkType();
};

class KivReactor : public PtrInterface {
public:
  /// The attributes that the framework gives to every reactor.
  struct KivAttrs {
    static KivAttr const kivFwkActivity, hasNotificationActiveIs, kivDoZombieReactors;
  };

  /// Both are passed on to the notifiees.
  void hasNotificationActiveIs(bool active) override;
  virtual void kivDoZombieReactors(bool zombie);

  Kiv::Ptr<ActivityConfig> kivFwkActivity() const { return nullptr; }

private:
  friend WatchBase;
  std::vector<WatchBase*> kivWatches_;
};

/// Passes on a reactor or another object, switched on.
template <class R>
Ptr<R> activated(Ptr<R> reactor) {
  reactor->hasNotificationActiveIs(true);
  return reactor;
}

/// The notifiee through which a reactor of type `R` watches a `Target`.
template <class Target, class R>
class KivWatcher : public Target::NotifieeConst {
public:
  /// Subscribes without running any handler.
  KivWatcher(R* reactor, Ptr<Target const> const& target) : kivReactor_(reactor) {
    Target::NotifieeConst::notifierIs(target);
  }

  /// All that the reactor watches in the new target counts as changed.
  void notifierIs(PtrInterface::PtrConst const& target) override {
    auto const old = this->notifier();
    Target::NotifieeConst::notifierIs(target);
    if (old == this->notifier()) return;
    if (this->notifier()) kivReplay();
    this->isRegisteredNotifieeIs(true);
  }

  void kivReactorIs(R* reactor) { kivReactor_ = reactor; }

protected:
  /// Calls each hook that the reactor reacts to and that takes no key.
  virtual void kivReplay() = 0;

  void kivRun(auto handler, auto const&... key) {
    if (!kivReactor_ || this->kivMarkedForDeletion()) return;
    PtrInterface::PtrConst const alive = kivReactor_;
    (kivReactor_->*handler)(key...);
  }

private:
  R* kivReactor_; ///< Cleared when the reactor lets go of this notifiee.
};

/// What the reactor needs of a `Watch`.
class WatchBase {
public:
  WatchBase(WatchBase const&) = delete;
  WatchBase& operator=(WatchBase const&) = delete;

protected:
  explicit WatchBase(KivReactor& reactor) : reactor_(reactor) { reactor.kivWatches_.push_back(this); }
  ~WatchBase() { std::erase(reactor_.kivWatches_, this); }

  KivReactor& reactor_;
  Ptr<PtrInterface::NotifieeConst> watcher_;

private:
  friend KivReactor;
};

/// The storage of a watched reference: a `W`, which is a `KivWatcher`, while there is a target.
template <class Target, class W>
class Watch : public WatchBase {
public:
  template <class R>
  Watch(R& reactor, Ptr<Target const> const& target) : WatchBase(reactor) {
    if (target) watcher_ = make<W>(&reactor, target);
  }
  ~Watch() { drop(); }

  Ptr<W> watcher() const { return Ptr<W>::unchecked(watcher_); }
  Ptr<Target const> target() const { return watcher_ ? Ptr<Target const>::unchecked(watcher_->notifier()) : nullptr; }

  /// Handlers run if one target takes the place of another, but not for the first.
  template <class R>
  void targetIs(R& reactor, Ptr<Target const> const& target) {
    if (target == this->target()) return;
    if (!target) return void(drop());
    if (auto const present = watcher_) {
      present->notifierIs(target);
    } else {
      watcher_ = make<W>(&reactor, target);
    }
    if (watcher_) watcher_->kivDoZombieReactors(reactor_.kivMarkedForDeletion());
  }

  /// Returns what was watched.
  Ptr<Target const> drop() {
    auto old = target();
    if (auto const dropped = Ptr<W>::unchecked(std::exchange(watcher_, nullptr))) {
      dropped->kivDoZombieReactors(true);
      dropped->kivReactorIs(nullptr);
    }
    return old;
  }
};

} // namespace Kiv

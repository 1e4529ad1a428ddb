// Observers of objects.
#pragma once

#include <Kiv/object/PtrInterface.h>

namespace Kiv {

/// Derive from a type's `NotifieeConst`, override the hooks of interest, and subscribe with `notifierIs`.
///
/// A notifiee keeps its notifier alive unless it is a weak reference. The notifier never keeps the notifiee alive.
class PtrInterface::NotifieeConst : public PtrInterface {
public:
  /// The state word of a stream adapter, defined with the attribute log.
  class Kiv_BitSet;

  NotifieeConst() : NotifieeConst(PtrInterface::_fwkType()) {}
  ~NotifieeConst() override;

  /// Switching it off unregisters the notifiee; switching it on again undoes that.
  void hasNotificationActiveIs(bool active) override;

  /// The object on whose behalf this notifiee listens: itself, unless it is another's inner notifiee.
  virtual NotifieeConst* kivRawReactor() const { return const_cast<NotifieeConst*>(this); }
  Kiv::Ptr<NotifieeConst> kivReactor() const { return kivRawReactor(); }
  /// Stream adapters, and the notifiees that listen for them, hear of a change before all others.
  virtual bool isStreamAdapter() const { return false; }

  /// Set from the start. A notifiee hears of changes while it is registered and has a notifier.
  virtual void isRegisteredNotifieeIs(bool registered) const;
  bool isRegisteredNotifiee() const { return kivRegistered_; }

  /// The notifier's name; empty if there is none.
  virtual String8 name() const;

  /// An object of another type than the one this notifiee observes counts as null.
  virtual void notifierIs(PtrInterface::PtrConst const& notifier);
  PtrInterface::PtrConst notifier() const { return kivNotifier_; }
  PtrInterface* kivRawNotifier() const { return const_cast<PtrInterface*>(kivNotifier_); }

  /// A weak notifiee lets its notifier die, and then has none.
  void isWeakReferenceIs(bool weak);
  bool isWeakReference() const { return kivWeak_; }

  /// Every change arrives here. By default it goes on to the attribute's hook, if this class has that hook.
  virtual void kivOnChange(KivAttr const& attr, Any const& key);

  /// The notifier's own code has stored a reference of `attr` and announced nothing. Only the attribute log listens.
  virtual void kivOnStoredUnheard(KivAttr const& /*attr*/) {}

  /// Called while the exception of a hook is being handled. By default it is written to standard error.
  /// An exception from here leaves the setter.
  virtual void onNotificationException(AttributeId id);
  virtual void onZeroReferences() {}
  virtual void onIsNondestructing() {}

  /// Marks the notifiee for deletion and silences it, or undoes both.
  virtual void kivDoZombieReactors(bool zombie);

  /// The next notifiee of the same notifier.
  NotifieeConst* kivNext() const { return kivNext_; }

protected:
  explicit NotifieeConst(KivType const* observed);

private:
  friend PtrInterface;
  void kivLink() const;
  void kivUnlink() const;
  void kivForgetNotifier();

  KivType const* kivObserved_;
  /// Counted unless `kivWeak_`. The notifiee is in its list, registered or not, so that a dying notifier can clear
  /// this.
  PtrInterface const* kivNotifier_ = nullptr;
  mutable NotifieeConst* kivNext_ = nullptr;
  mutable NotifieeConst* kivPrevious_ = nullptr; ///< The first one's is the last.
  mutable bool kivRegistered_ = true;
  bool kivRegisteredWhenActive_ = false;
  bool kivWeak_ = false;
};

} // namespace Kiv

// A notifiee's place in its notifier's list.
#include <Kiv/object/Entity.h>

namespace Kiv {

PtrInterface::NotifieeConst::NotifieeConst(KivType const* observed) : kivObserved_(observed) {
  // Goes straight to the base's setter, as the override would also look at the registration.
  PtrInterface::hasNotificationActiveIs(true);
}

// Leaves the notifier's list and gives back the reference, if one is held, so that the notifier
// keeps no pointer to a dead notifiee.
PtrInterface::NotifieeConst::~NotifieeConst() { NotifieeConst::notifierIs(nullptr); }

void PtrInterface::NotifieeConst::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  PtrInterface::hasNotificationActiveIs(active);
  if (!active) {
    // Saved before the next line clears it. A notifiee that was registered is registered again
    // when switched on; one that was not stays unregistered.
    kivRegisteredWhenActive_ = kivRegistered_;
    isRegisteredNotifieeIs(false);
  } else if (kivRegisteredWhenActive_) {
    isRegisteredNotifieeIs(true);
  }
}

void PtrInterface::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {
  if (registered == kivRegistered_) return;
  kivRegistered_ = registered;
  // Unregistering changes only the flag: the notifiee stays linked. Registering again unlinks it
  // and links it anew, so it loses its old place.
  if (!registered || !kivNotifier_) return;
  // Notifiees are called in the order in which they registered.
  kivUnlink();
  kivLink();
}

String8 PtrInterface::NotifieeConst::name() const {
  // The cast gives null both without a notifier and for one that is no entity, so either has an
  // empty name.
  auto const* entity = dynamic_cast<Entity const*>(kivNotifier_);
  return entity ? entity->name() : String8();
}

void PtrInterface::NotifieeConst::notifierIs(PtrInterface::PtrConst const& notifier) {
  // A notifier of a type that does not fit counts as null, so it also drops the present one.
  auto const* next = notifier && notifier->fwkType()->isA(kivObserved_) ? notifier.ptr() : nullptr;
  if (next == kivNotifier_) return;

  // Takes over the reference held so far, without counting it again, and releases it only on
  // return. The old notifier thus lives through the unlinking below. A weak notifiee has none to
  // give back.
  auto const old = PtrInterface::PtrConst::adopt(kivWeak_ ? nullptr : kivNotifier_);
  if (kivNotifier_) kivUnlink();
  kivNotifier_ = next;
  if (!kivNotifier_) return;
  if (!kivWeak_) kivNotifier_->referencesInc();
  kivLink();
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  if (weak == kivWeak_) return;
  kivWeak_ = weak;
  if (!kivNotifier_) return;
  kivNotifier_->kivWatchReleases();
  // Comes last, as giving up the reference may end the notifier. `kivWeak_` is already set by
  // then, so `notifierIs` would not release it a second time.
  weak ? kivNotifier_->referencesDec() : kivNotifier_->referencesInc();
}

void PtrInterface::NotifieeConst::kivOnChange(KivAttr const& attr, Any const& key) {
  // An id tells how deep its type lies, and a notifiee of a base type lacks the hooks of the types below.
  if (attr.id() / KivAttr::idsPerDepth > kivObserved_->depth()) return;
  attr.spec().hook(static_cast<PtrInterface*>(this), &key);
}

void PtrInterface::NotifieeConst::onNotificationException(AttributeId id) {
  reportException(format("a notifiee of '%s', attribute %d", name().c_str(), id));
}

void PtrInterface::NotifieeConst::kivDoZombieReactors(bool zombie) {
  if (zombie == kivMarkedForDeletion()) return;
  if (kivNotifier_) hasNotificationActiveIs(!zombie);
  kivMarkedForDeletionIs(zombie);
}

// Whatever changes the list tells the notifier, whose copy may be held by a stream adapter now, or no longer.
void PtrInterface::NotifieeConst::kivLink() const {
  auto* self = const_cast<NotifieeConst*>(this);
  NotifieeConst*& first = kivNotifier_->kivNotifiees_;
  if (!first) {
    first = kivPrevious_ = self;
  } else {
    // The first entry's `kivPrevious_` is the tail, whose `kivNext_` is null. Adding C to A, B
    // makes B the previous of C and C the previous of A. That suits both cases: a stream adapter
    // becomes the new first with B still as tail, and any other becomes the tail.
    kivPrevious_ = std::exchange(first->kivPrevious_, self);
    if (auto const* reactor = kivRawReactor(); reactor && reactor->isStreamAdapter()) {
      kivNext_ = std::exchange(first, self);
    } else {
      kivPrevious_->kivNext_ = self;
    }
  }
  kivNotifier_->kivWatchReleases();
}

void PtrInterface::NotifieeConst::kivUnlink() const {
  // When the tail leaves, the first entry must take over its `kivPrevious_`: without C, the list
  // A, B, C has A pointing back to B. This is done before `first` itself may move.
  NotifieeConst*& first = kivNotifier_->kivNotifiees_;
  (kivNext_ ? kivNext_ : first)->kivPrevious_ = kivPrevious_;
  (first == this ? first : kivPrevious_->kivNext_) = kivNext_;
  kivNext_ = kivPrevious_ = nullptr;
  kivNotifier_->kivWatchReleases();
}

// Needs a notifier. Unlike `notifierIs(nullptr)` it releases no reference.
void PtrInterface::NotifieeConst::kivForgetNotifier() {
  kivUnlink();
  kivNotifier_ = nullptr;
}

} // namespace Kiv

// A notifiee's place in its notifier's list.
#include <Kiv/object/Entity.h>

namespace Kiv {

PtrInterface::NotifieeConst::NotifieeConst(KivType const* observed) : observed_(observed) {
  PtrInterface::hasNotificationActiveIs(true);
}

PtrInterface::NotifieeConst::~NotifieeConst() { NotifieeConst::notifierIs(nullptr); }

void PtrInterface::NotifieeConst::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  PtrInterface::hasNotificationActiveIs(active);
  if (!active) {
    registeredWhenActive_ = registered_;
    isRegisteredNotifieeIs(false);
  } else if (registeredWhenActive_) {
    isRegisteredNotifieeIs(true);
  }
}

void PtrInterface::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {
  if (registered == registered_) return;
  registered_ = registered;
  if (!registered || !notifier_) return;
  // Notifiees are called in the order in which they registered.
  unlink();
  link();
}

String8 PtrInterface::NotifieeConst::name() const {
  auto const* entity = dynamic_cast<Entity const*>(notifier_);
  return entity ? entity->name() : String8();
}

void PtrInterface::NotifieeConst::notifierIs(PtrInterface::PtrConst const& notifier) {
  auto const* next = notifier && notifier->fwkType()->isA(observed_) ? notifier.ptr() : nullptr;
  if (next == notifier_) return;

  auto const old = PtrInterface::PtrConst::adopt(weak_ ? nullptr : notifier_);
  if (notifier_) unlink();
  notifier_ = next;
  if (!notifier_) return;
  if (!weak_) notifier_->referencesInc();
  link();
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  if (weak == weak_) return;
  weak_ = weak;
  if (!notifier_) return;
  notifier_->kivWatchReleases();
  weak ? notifier_->referencesDec() : notifier_->referencesInc();
}

void PtrInterface::NotifieeConst::kivOnChange(KivAttr const& attr, Any const& key) {
  // An id tells how deep its type lies, and a notifiee of a base type lacks the hooks of the types below.
  if (attr.id() / KivAttr::idsPerDepth > observed_->depth()) return;
  attr.spec().hook(static_cast<PtrInterface*>(this), &key);
}

void PtrInterface::NotifieeConst::onNotificationException(AttributeId id) {
  reportException(format("a notifiee of '%s', attribute %d", name().c_str(), id));
}

void PtrInterface::NotifieeConst::kivDoZombieReactors(bool zombie) {
  if (zombie == kivMarkedForDeletion()) return;
  if (notifier_) hasNotificationActiveIs(!zombie);
  kivMarkedForDeletionIs(zombie);
}

// Whatever changes the list tells the notifier, whose copy may be held by a stream adapter now, or no longer.
void PtrInterface::NotifieeConst::link() const {
  auto* self = const_cast<NotifieeConst*>(this);
  NotifieeConst*& first = notifier_->kivNotifiees_;
  if (!first) {
    first = previous_ = self;
  } else {
    previous_ = std::exchange(first->previous_, self);
    if (auto const* reactor = kivRawReactor(); reactor && reactor->isStreamAdapter()) {
      next_ = std::exchange(first, self);
    } else {
      previous_->next_ = self;
    }
  }
  notifier_->kivWatchReleases();
}

void PtrInterface::NotifieeConst::unlink() const {
  NotifieeConst*& first = notifier_->kivNotifiees_;
  (next_ ? next_ : first)->previous_ = previous_;
  (first == this ? first : previous_->next_) = next_;
  next_ = previous_ = nullptr;
  notifier_->kivWatchReleases();
}

void PtrInterface::NotifieeConst::forgetNotifier() {
  unlink();
  notifier_ = nullptr;
}

} // namespace Kiv

// Holding an object, and keeping an entity's interface and its adapter in step.
#include <Kiv/reflect/ObjectIf.h>
#include <Kiv/value/Text.h>

namespace Kiv {

// Ties an interface to its object through the notifier link, and gives an entity's interface an
// adapter that listens in its place. Changes run from the entity through the adapter to
// `kivReport`, while switching notification on or off passes both ways between the two. The
// interface owns the adapter, but the adapter has only a raw pointer back, which must be cleared
// before the interface is gone.
GenericIfPtrInterface::GenericIfPtrInterface(KivType const* type, PtrInterface const* object, bool isConst)
    : GenericIf(type, isConst) {
  NotifieeConst::notifierIs(object);
}

void* GenericIfPtrInterface::subject() const { return kivRawNotifier(); }

String8 GenericIfPtrInterface::strRep() const { return valueToStrep(notifier()); }

GenericIfEntity::GenericIfEntity(KivType const* type, PtrInterface const* entity, bool isConst)
    : GenericIfPtrInterface(type, entity, isConst),
      adapter_(GenericIf_Adapter_::GenericIf_Adapter_Is(static_cast<Entity*>(kivRawNotifier()), this)) {}

GenericIfEntity::~GenericIfEntity() {
  adapter_->notifierIs(nullptr);
  // The adapter is counted and may outlive the interface; its forwarding functions test this
  // pointer before they use it.
  adapter_->kivReactorAdapterIs(nullptr);
}

void GenericIfEntity::notifierIs(PtrInterface::PtrConst const& entity) {
  // Kept until the adapter has left it: if it died now, it would switch the adapter off.
  auto const old = notifier();
  GenericIfPtrInterface::notifierIs(entity);
  adapter_->notifierIs(notifier());
  isRegisteredNotifieeIs(false);
  // Keys that are held back say nothing about another entity.
  if (notifier() != old) kivOnAttribute(allAttributes);
}

void GenericIfEntity::hasNotificationActiveIs(bool active) {
  // Ends the exchange with the adapter, which calls back here. Switching off sets both sides to
  // false, and the adapter's call then finds nothing to change. This works only because each side
  // sets its own state before it tells the other.
  if (active == hasNotificationActive()) return;
  GenericIfPtrInterface::hasNotificationActiveIs(active);
  adapter_->hasNotificationActiveIs(active);
}

void GenericIfEntity::kivDoZombieReactors(bool zombie) {
  if (zombie == kivMarkedForDeletion()) return;
  adapter_->kivDoZombieReactors(zombie);
  kivMarkedForDeletionIs(zombie);
}

using Adapter = GenericIfEntity::GenericIf_Adapter_;

Adapter::GenericIf_Adapter_(Entity::PtrConst const& entity, Kiv::Ptr<GenericIfEntity> const& owner)
    : owner_(owner.ptr()) {
  // Comes before the entity is set, so that the link is weak from the start.
  isWeakReferenceIs(true);
  Entity::NotifieeConst::notifierIs(entity);
}

Ptr<Adapter> Adapter::GenericIf_Adapter_Is(Entity::PtrConst const& entity, Kiv::Ptr<GenericIfEntity> const& owner) {
  return make<Adapter>(entity, owner);
}

void Adapter::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  Entity::NotifieeConst::hasNotificationActiveIs(active);
  if (owner_ && !kivMarkedForDeletion()) owner_->hasNotificationActiveIs(active);
}

void Adapter::kivOnChange(KivAttr const& attr, Any const& key) {
  if (owner_) owner_->kivReport(attr, key);
}

void Adapter::onNotificationException(AttributeId id) {
  // The qualified name runs the base class's handler directly, past any override.
  if (owner_) owner_->PtrInterface::NotifieeConst::onNotificationException(id);
}

// Switches the owner off too, by way of `hasNotificationActiveIs`.
void Adapter::onZeroReferences() { hasNotificationActiveIs(false); }

} // namespace Kiv

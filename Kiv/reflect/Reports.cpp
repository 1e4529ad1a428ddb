// Telling an interface's client of changes, at once or in a batch.
#include <Kiv/object/Entity.h>
#include <Kiv/reflect/GenericIf.h>

#include <algorithm>

namespace Kiv {

void GenericIf::onAttribute(AttributeId id) {
  if (auto const client = client_) client->report(id, nullptr);
}

void GenericIf::onAttribute(AttributeId id, PtrConst const& key) {
  auto const client = client_;
  client ? client->report(id, key) : onAttribute(id);
}

/// The framework's own attributes are not.
bool GenericIf::isReported(KivAttr const* attr) const {
  return attr && attr->spec().registered && attr->is(Trait::notifying) &&
         attr->id() / KivAttr::idsPerDepth > Entity::_fwkType()->depth();
}

void GenericIf::kivReport(KivAttr const& attr, Any const& key) {
  // The entity may be of a derived type, whose attributes this interface does not know.
  if (!isReported(type_->attrById(attr.id()))) return;
  PendingKeys* keys = pendingKeys(attr.id());
  if (!kivOnAttribute(attr.id(), keys ? &keys->count : nullptr)) return deliver(attr, key);
  if (keys) keys->last = key;
}

void GenericIf::deliver(KivAttr const& attr, Any const& key) {
  PtrConst const alive = this;
  key ? onAttribute(attr.id(), box(*attr.keyType(), key, isConst_)) : onAttribute(attr.id());
}

void GenericIf::reportsHeldIs(bool held) {
  reportsHeld_ = held;
  if (!held) return handleNotification();
  if (!pendingKeys_.empty()) return;
  // Made now, so that holding a report back allocates nothing.
  for (KivAttr const* attr : type_->attrsById()) {
    if (isReported(attr) && attr->spec().keyType) pendingKeys_.push_back({attr->id()});
  }
}

bool GenericIf::kivOnAttribute(AttributeId id, U8* pendingCount) {
  if (!reportsHeld_) return false;
  markPending(id);
  if (pendingCount && *pendingCount < std::numeric_limits<U8>::max()) ++*pendingCount;
  return true;
}

void GenericIf::markPending(AttributeId id) {
  if (pending_ == id || pending_ == allAttributes) return;
  pending_ = pending_ == 0 || id == allAttributes ? id : severalAttributes;
}

GenericIf::PendingKeys* GenericIf::pendingKeys(AttributeId id) {
  auto const found = std::ranges::find(pendingKeys_, id, &PendingKeys::id);
  return found == pendingKeys_.end() ? nullptr : &*found;
}

void GenericIf::handleNotification(ActivityConfig*) {
  PtrConst const alive = this;
  AttributeId const pending = std::exchange(pending_, 0);
  bool const concernsAll = pending == severalAttributes || pending == allAttributes;
  for (KivAttr const* attr : type_->attrsById()) {
    if (!isReported(attr) || (!concernsAll && attr->id() != pending)) continue;
    // The client may drop the interface, or switch it off, in the middle of a batch.
    bool const dropped = references() == 1 && !isNondestructing();
    if (dropped || !hasNotificationActive()) return markPending(pending);
    try {
      deliverPending(*attr, pending == allAttributes);
    } catch (...) {
      NotifieeConst::onNotificationException(attr->id());
    }
  }
}

void GenericIf::deliverPending(KivAttr const& attr, bool whole) {
  PendingKeys* keys = pendingKeys(attr.id());
  if (!keys) return deliver(attr, {});
  PendingKeys const taken = std::exchange(*keys, {attr.id()});
  if (whole || taken.count > 1) {
    deliver(attr, {});
  } else if (taken.count == 1) {
    deliver(attr, taken.last);
  }
}

} // namespace Kiv

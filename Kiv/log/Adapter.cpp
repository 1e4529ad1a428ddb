// An adapter's life, its role, and its members.
#include <Kiv/log/Demuxer.h>

namespace Kiv {

using namespace NboAttrLog;

Adapter::KivNboAttrLogSa(Kiv_BitSet flags, Entity& entity, EntityId id, Out& out, PtrInterface* msgChannel)
    : StreamAdapter(flags, entity, id, out, msgChannel) {
  Wait::endAll(entity, out);
}

Adapter::~KivNboAttrLogSa() = default;

void Adapter::onZeroReferences() {
  if (Demuxer* demuxer = streamDemuxer()) demuxer->release(*this, Demuxer::Release::died);
}

void Adapter::handleRelease() {
  endFlow();
  out_ = nullptr;
  flags_.bitsAre(Kiv_BitSet::streaming, false);
  isRegisteredNotifieeIs(false);
  // Last, since these may hold the last pointers to entities, this one included.
  auto const leftovers = std::tuple(std::move(flowIn_), std::exchange(waits_, {}), std::exchange(unacknowledged_, {}));
  notifierIs(nullptr);
}

std::optional<Item> Adapter::itemOf(Entity& member) const {
  LoggedAttr const* attr = schema_.find(member.parentAttrId());
  if (!out_ || !attr || !attr->holdsMembers() || !member.fwkType()->isA(&attr->type)) return std::nullopt;
  Item item{attr, attr->keyOf(member)};
  return attr->member(entity(), item.key) == &member ? std::optional(std::move(item)) : std::nullopt;
}

Adapter* Adapter::adapterOf(Entity const* entity) const {
  return entity && out_ ? out_->demuxer()->adapterOf(*entity) : nullptr;
}

In* Adapter::reverseLog() const { return out_ && out_->demuxer() ? out_->demuxer()->in().ptr() : nullptr; }

Flags Adapter::memberFlags() const { return flags_.word() & (Kiv_BitSet::role | Kiv_BitSet::defer); }

void Adapter::forEachMemberAdapter(auto visit) {
  Entity::Ptr const owner = kivNotifierEntity();
  for (KivAttr const* attr : owner->fwkType()->attrsById()) {
    LoggedAttr const* logged = schema_.find(attr->id());
    bool const isBuilt = !logged && attr->is(Trait::instantiating | Trait::fixed) && attr->type()->isEntity();
    if (!isBuilt && !(logged && logged->holdsMembers())) continue;
    LoggedAttr const members(*attr, 0);
    members.forEachKey(*owner, [&](Any const& key) {
      if (Kiv::Ptr<Adapter> const member = adapterOf(members.member(*owner, key).ptr())) visit(*member);
    });
  }
}

void Adapter::roleIs(U32 role) {
  if (mountedWritable_) role &= ~(Kiv_BitSet::readOnlyProxy | Kiv_BitSet::readOnlyPeer);
  if (role == (flags_.word() & Kiv_BitSet::role)) return;
  Entity::Ptr const alive = kivNotifierEntity();
  notificationFlagsIs((flags_.word() & ~Kiv_BitSet::role) | role);
  forEachMemberAdapter([&](Adapter& member) { member.roleIs(role); });
}

void Adapter::mountedIs(bool writable) {
  mounted_ = true;
  mountedWritable_ |= writable;
  roleIs(flags_.word() & Kiv_BitSet::role);
}

void Adapter::doRemountSelf(Kiv::Ptr<Out> const& out) {
  if (!out_ || out == out_) return;
  Kiv::Ptr<Adapter> const alive = this;
  Entity::Ptr const entity = kivNotifierEntity();
  forEachMemberAdapter([](Adapter& member) { member.doRemountSelf(nullptr); });
  streamDemuxer()->release(*this, Demuxer::Release::dropped);
  if (out) entity->kivNboAttrLogSaIs(memberFlags(), 1, out, msgChannel_)->doSerializeOrphan();
}

Adapter::Wait::Wait(Adapter& adapter, Item item, Entity const& awaited) : adapter_(&adapter), item_(std::move(item)) {
  isWeakReferenceIs(true);
  notifierIs(&awaited);
}

void Adapter::Wait::endAll(Entity const& awaited, Out const& out) {
  std::vector<Kiv::Ptr<Wait>> waits;
  for (auto* notifiee = awaited.kivFirstNotifiee(); notifiee; notifiee = notifiee->kivNext()) {
    auto* wait = notifiee->isStreamAdapter() ? nullptr : dynamic_cast<Wait*>(notifiee);
    if (wait && wait->adapter_.ptr() && wait->adapter_.ptr()->out_ == &out) waits.emplace_back(wait);
  }
  for (auto const& wait : waits) wait->onParent();
}

void Adapter::Wait::onParent() {
  auto const adapter = adapter_.lock();
  if (adapter && adapter->waits_.erase(item_) != 0) adapter->defer(item_);
}

} // namespace Kiv

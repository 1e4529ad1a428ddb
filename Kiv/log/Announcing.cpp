// Telling the peer of a member.
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Orphan.h>

namespace Kiv {

using namespace NboAttrLog;

Adapter* Adapter::announce(Entity& member) {
  auto const item = itemOf(member);
  if (!item || !isSending()) return nullptr;
  // A proxy speaks only of members that it has made itself. The others are the source's, whose word is on its way.
  if (isProxy() && !adapterOf(&member) && !(flow_ && flow_->isDirty(*item))) return nullptr;
  if (is(Kiv_BitSet::readOnlyProxy)) doThrowReadOnly(item->attr->attr);
  send(*item);
  return adapterOf(&member);
}

std::optional<Item> Adapter::ownPlacement(Entity& member) const {
  auto item = isProxy() ? itemOf(member) : std::nullopt;
  return item && isPending(*item) ? item : std::nullopt;
}

// The source takes two members that were made under one key at the same time for one. So a proxy that means the old one
// to go must say so.
void Adapter::sendReplacement(Item const& item, Entity const& member) {
  if (isProxy() && flow_ && flow_->wasReplaced(item) && !adapterOf(&member)) sendAbsence(item);
}

void Adapter::sendChild(Item const& item, Entity& child) {
  LoggedAttr const& attr = *item.attr;
  Demuxer& demuxer = *streamDemuxer();
  if (Adapter const* known = adapterOf(&child)) {
    if (known->is(Kiv_BitSet::unannounced)) return;
    if (known->isMounted() && known->isProxy()) return sendAbsence(item);
  }

  Departure departure(demuxer, child, attr.spec.parameters);
  // A child that another session copied may have moved in from anywhere, as the target of a reference may lie.
  departure.relayDepthIs(demuxer.relayDepth(child, this, &attr));
  sendReplacement(item, child);
  Adapter& adapter = departure.bind(memberFlags(), msgChannel_);
  out_->nextRecordIs({.entityId = id_, .attrId = attr.id, .subCode = announcementCode}, [&] {
    departure.writeValues();
    out_->nextNumberIs(adapter.entityId());
    departure.writeBuiltIds();
  });
  entity().kivHeard(attr.attr, item.key);
  adapter.roleIs(flags_.word() & Kiv_BitSet::role);
  departure.sendState();
}

void Adapter::sendAdopted(Item const& item, Entity& member) {
  Adapter* adapter = adapterOf(&member);
  // A tree that is mounted from the peer does not go back to it. A mirror tells the source all the same: the source
  // refuses to move a top that it offers, and so has the mirror put right.
  bool const isPeers = adapter && adapter->isMounted() && adapter->isProxy() && !isProxy();
  if (isPeers || !member.kivHasAttrLogInterface()) return sendAbsence(item);

  Name const name = item.key.as<Name>();
  if (!adapter) {
    Departure departure(*streamDemuxer(), member, member.fwkType()->parameters());
    departure.relayDepthIs(streamDemuxer()->relayDepth(member, this, item.attr));
    sendReplacement(item, member);
    adapter = &departure.sendOrphan(memberFlags(), msgChannel_, Place{id_, name});
  }
  out_->nextRecordIs({id_, item.attr->id}, [&] { *out_ << name << false << false << adapter->entityId(); });
  entity().kivHeard(item.attr->attr, item.key);
  adapter->roleIs(flags_.word() & Kiv_BitSet::role);
}

void Adapter::doSerializeOrphan() {
  if (!out_) return;
  Departure(*streamDemuxer(), entity(), entity().fwkType()->parameters()).sendOrphan(memberFlags(), msgChannel_);
  doThis();
}

} // namespace Kiv

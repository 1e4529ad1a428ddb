// The attribute log's operations of entities and of type records.
#include <Kiv/log/Demuxer.h>

namespace Kiv {

using namespace NboAttrLog;

namespace {

// Raises for a null or ended output, for callers that cannot go on without a session.
// `kivNboAttrLogSa` answers null in both cases instead.
Demuxer& openDemuxer(Ptr<Out> const& out) {
  if (!out) throwNullValidPtr();
  if (!out->demuxer()) throwInternalException("the attribute log of '" + out->peerName() + "' has ended");
  return *out->demuxer();
}

} // namespace

Ptr<Adapter> Entity::kivNboAttrLogSa(Kiv::Ptr<Out> const& out) const {
  return out && out->demuxer() ? out->demuxer()->adapterOf(*this) : nullptr;
}

ValidPtr<Adapter> Entity::kivNboAttrLogSaIs(Flags flags, U32 /*version*/, Kiv::Ptr<Out> const& out,
                                            PtrInterface* msgChannel) {
  Demuxer& demuxer = openDemuxer(out);
  if (!kivHasAttrLogInterface()) throw TypeException(fwkType()->fullName() + String8(" has no attribute log"));
  Kiv::Ptr<Adapter> const existing = demuxer.adapterOf(*this);
  // One entity has one adapter per output, so a new one is bound only if none is found. For an
  // existing adapter only the flags are taken over; `msgChannel` is not looked at.
  if (!existing) return Kiv::Ptr<Adapter>(&demuxer.bind(*this, flags, msgChannel));
  existing->notificationFlagsIs(flags);
  return existing;
}

Ptr<Adapter> Entity::kivNboAttrLogSaDel(Kiv::Ptr<Out> const& out) {
  auto adapter = kivNboAttrLogSa(out);
  // `out` needs no check here, as an adapter is found only through an open output. The local
  // pointer keeps the adapter alive past its release, for the caller.
  if (adapter) out->demuxer()->release(*adapter, Demuxer::Release::dropped);
  return adapter;
}

Ptr<Adapter> Entity::kivNboAttrLogSaForMsgChannel(Kiv::Ptr<Adapter> const& adapter) const {
  // Adapters share the entity's list with other observers, which the cast passes over. A null
  // `adapter` ends the loop before its first step.
  for (auto* notifiee = kivFirstNotifiee(); adapter && notifiee; notifiee = notifiee->kivNext()) {
    auto* other = dynamic_cast<Adapter*>(notifiee);
    if (other && other != adapter && other->msgChannel() == adapter->msgChannel()) return other;
  }
  return nullptr;
}

EntityId Entity::entityId(Kiv::Ptr<Out> const& out) const { return openDemuxer(out).entityId(*this); }

Ptr<Entity> KivType::newEntity(Kiv::Ptr<In> const& in) const {
  // Checked before anything is read, so a type without a log leaves the input where it was.
  if (!spec_.logged) throw TypeException(format("%s has no attribute log", spec_.name));
  auto const values = required(in, "the input")->nextValues(parameters(), In::unknownEnumForEntityAlone());
  return spec_.construct(nullptr, values.data()).as<Kiv::Ptr<Entity>>();
}

void KivType::childAttrLogIs(KivAttr const* attr, Kiv::Ptr<Entity> const& child, Kiv::Ptr<Out> const& out) const {
  auto const owner = required(child, "the child")->parent();
  // A child that has no owner, or stands in another attribute than `attr`, is passed over
  // silently.
  if (!attr || !owner || !owner->fwkType()->isA(this) || child->parentAttrId() != attr->id()) return;
  if (auto const adapter = owner->kivNboAttrLogSa(out)) adapter->announce(*child);
}

} // namespace Kiv

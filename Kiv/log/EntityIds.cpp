// Giving entities their ids on a connection, and taking them back.
//
// On a read-only mount the two ends always agree. On a writable one, news may cross: an end may hear of an entity that
// has died there, or whose announcement it has passed over. It then disowns the id, and the other end starts afresh.
// An orphan that another session's copies, naming each other, relay too far is refused: sessions that relay copies in
// a loop would make new ones without end.
#include <Kiv/log/Connection.h>
#include <Kiv/log/Copies.h>
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Orphan.h>

#include <algorithm>
#include <cinttypes>

namespace Kiv::NboAttrLog {

namespace {

/// How long a chain of copies of copies an orphan may close. An entity that one session has copied goes to another
/// peer as an orphan where a reference names it, and that peer's copy may come back as a copy of its own over yet
/// another session: so where two mounts of one source meet, a reference from one mirror to the other names a copy
/// that names a copy of the copy, and so on, without end, a new entity and a few dozen records at each step. No count
/// kept at one end tells such a loop from a long chain of copies relayed on, each naming the next, or from a relayed
/// tree nested as deep, which grow the depth alike: so the bound lies far beyond the chains of orphans and the nesting
/// of what an agent relays, where a mirror of a chain of a thousand orphans goes on to another peer, and a loop still
/// reaches it within a few hundred thousand records and a thousand copies at each end.
constexpr U32 maxRelayDepth = 1024;

} // namespace

Adapter* Demuxer::adapter(EntityId id) const {
  auto const found = adapters_.find(id);
  return found == adapters_.end() ? nullptr : found->second.ptr();
}

// Stream adapters stand first among an entity's notifiees.
Adapter* Demuxer::adapterOf(Entity const& entity) const {
  for (auto* notifiee = entity.kivFirstNotifiee(); notifiee; notifiee = notifiee->kivNext()) {
    if (!notifiee->isStreamAdapter()) break;
    auto* adapter = dynamic_cast<Adapter*>(notifiee);
    if (adapter && adapter->nboAttrLogOut() == out_.ptr()) return adapter;
  }
  return nullptr;
}

Adapter* Demuxer::announced(Entity const& entity) {
  if (Adapter* known = adapterOf(entity)) return known;
  auto const parent = entity.parent();
  if (!parent || !announced(*parent)) return nullptr;
  // A built child has come with its parent.
  if (!adapterOf(entity)) parent->fwkType()->childAttrLogIs(entity.parentAttr(), const_cast<Entity*>(&entity), out_);
  return adapterOf(entity);
}

EntityId Demuxer::entityId(Entity const& entity, Adapter const* namer, LoggedAttr const* attr) {
  try {
    if (Adapter const* known = announced(entity)) return known->entityId();
  } catch (EntityIdUnavailableException const&) {
    throw EntityIdUnavailableException(entity); // Whatever holds it up, its owner waits for that.
  }
  bool const isTree = connection_->isTop(entity) || Kiv::entity("/") == &entity;
  // A copy of the last session's is the peer's, wherever it stands meanwhile: it gets its id if this one finds it
  // again, and never goes back to the peer as an entity of this end's own.
  bool const formerCopy = connection_->awaitsFinding(entity) || connection_->forgoes(entity);
  if (entity.parent() || isTree || !entity.kivHasAttrLogInterface() || formerCopy) {
    throw EntityIdUnavailableException(entity);
  }
  U32 const depth = relayDepth(entity, namer, attr);
  Departure departure(*this, const_cast<Entity&>(entity), entity.fwkType()->parameters());
  departure.relayDepthIs(depth);
  return departure.sendOrphan(Flags::weak | Flags::readOnlyPeer, nullptr).entityId();
}

bool Demuxer::standsElsewhere(Entity const& entity) const {
  for (Entity const* at = &entity;; at = at->parent().ptr()) {
    if (adapterOf(*at) || connection_->isTop(*at)) return false;
    // One without a parent goes as an orphan.
    if (!at->parent()) return at != &entity;
  }
}

// Stream adapters stand first among an entity's notifiees.
bool Demuxer::isOthersCopy(Entity const& entity) const {
  for (auto const* notifiee = entity.kivFirstNotifiee(); notifiee && notifiee->isStreamAdapter();
       notifiee = notifiee->kivNext()) {
    auto const* adapter = static_cast<StreamAdapter const*>(notifiee);
    if (adapter->isProxy() && adapter->nboAttrLogOut() != out_.ptr()) return true;
  }
  return false;
}

U32 Demuxer::relayDepth(Entity const& entity, Adapter const* namer, LoggedAttr const* attr) const {
  // A member that another session makes is told of before it is bound there, but its owner is that session's already.
  bool const holds = namer && attr && attr->holdsMembers();
  if (!isOthersCopy(entity) && !(holds && isOthersCopy(*namer->kivNotifierEntity()))) return 0;
  U32 const depth = 1 + (namer ? namer->relayDepth() : 0);
  if (depth <= maxRelayDepth) return depth;
  String8 const by = namer && attr
                         ? "attribute " + String8(attr->spec.name) + " of " + nameForErrors(*namer->kivNotifierEntity())
                         : String8("a reference");
  throw AttrLogEntityException(
      format("%s names a copy of a copy %u deep: copies go round a loop of sessions", by.c_str(), depth));
}

Any Demuxer::idOf(Any const& reference, Adapter const* namer, LoggedAttr const* attr) {
  auto const target = reference.as<Reference>();
  if (target && !target->fwkType()->isEntity()) {
    throw AttrLogEntityException(target->fwkType()->fullName() + String8(" does not travel in the attribute log"));
  }
  return Any::of(target ? entityId(static_cast<Entity&>(*target), namer, attr) : EntityId{0});
}

Demuxer::Resolving::Resolving(Demuxer& demuxer, Entity const& entity) : demuxer_(demuxer) {
  if (std::ranges::count(demuxer.resolving_, &entity) != 0) throw EntityIdUnavailableException(entity);
  demuxer.resolving_.push_back(&entity);
}

Adapter& Demuxer::file(Entity& entity, EntityId id, Flags flags, PtrInterface* msgChannel) {
  if (Adapter* former = adapterOf(entity)) release(*former, Release::dropped);
  auto adapter = make<Adapter>(flags, entity, id, *out_, msgChannel);
  receiver_ = {};
  return *(adapters_[id] = std::move(adapter));
}

// What this end announces itself lives here, whatever the peer has said of an id that it had before.
Adapter& Demuxer::bind(Entity& entity, Flags flags, PtrInterface* msgChannel) {
  entity.kivMarkedForDeletionIs(false);
  return file(entity, ++ownSerial_ << serialShift | 1, flags, msgChannel);
}

void Demuxer::bind(Entity& entity, Arrival const& arrival, Flags flags, bool wasHere) {
  auto entities = Schema::of(*arrival.type).builtChildren(entity);
  entities.emplace(entities.begin(), &entity);
  for (U32 i = 0; i < entities.size(); ++i) {
    // What has been made here for the peer lives as long as this end holds it, whatever flag the peer gives it.
    if (!wasHere) watchCopy(*entities[i]);
    if (arrival.ids[i] == 0) continue;
    peerSerial_ = std::max(peerSerial_, arrival.ids[i] >> serialShift);
    Adapter& adapter = file(*entities[i], arrival.ids[i], flags, nullptr);
    if (wasHere && !adapter.isProxy()) adapter.doThis();
    if (wasHere) connection_->handOver(adapter);
  }
}

bool Demuxer::isUnused(std::span<EntityId const> ids) const {
  auto const isFree = [&](EntityId id) {
    return (id & chosenByPeer) && !adapter(id) && std::ranges::count(ids, id) == 1;
  };
  return isFree(ids[0]) && std::ranges::all_of(ids, [&](EntityId id) { return id == 0 || isFree(id); });
}

void Demuxer::sendRelease(EntityId id, Release why) {
  out_->nextRecordIs({connectionId, releaseRecord}, [&] { *out_ << id << static_cast<U8>(why); });
}

namespace {

void sendAgain(std::vector<std::pair<Kiv::Ptr<Adapter>, Item>> const& namers) {
  for (auto const& [namer, item] : namers) item.attr ? namer->defer(item) : namer->remake();
}

} // namespace

// What names the entity here is sent anew, so that the peer follows it wherever it has gone. One that dies is named by
// weak references alone, and must not be revived by reading them.
void Demuxer::release(Adapter& adapter, Release why) {
  auto const namers = why == Release::died ? decltype(adapter.namersDel()){} : adapter.namersDel();
  sendRelease(adapter.entityId(), why);
  reactorDel(adapter.entityId());
  sendAgain(namers);
}

void Demuxer::reactorDel(EntityId id) {
  receiver_ = {};
  auto const filed = adapters_.extract(id);
  if (!filed) return;
  Adapter& released = *filed.mapped();
  if (released.unnamedOrphan()) unnamedOrphanDel(released);
  // What its items kept at the peer none of them names there any longer.
  if (released.keepsUprooted()) keptNamesDel(released);
  released.handleRelease();
}

void Demuxer::disown(std::span<EntityId const> ids, bool evenKnown) {
  for (EntityId const id : ids) {
    Adapter* known = adapter(id);
    if (id == 0 || (known && !evenKnown)) continue;
    if (id & chosenByPeer) peerSerial_ = std::max(peerSerial_, id >> serialShift);
    known ? release(*known, Release::unknown) : handleLostEntity(id);
  }
}

void Demuxer::handleLostEntity(EntityId id) {
  U64 const serial = id >> serialShift;
  bool const mayHaveBeen = id & chosenByPeer ? serial <= peerSerial_ || mayHaveMissedIds_ : serial <= ownSerial_;
  if (serial == 0 || !mayHaveBeen) {
    throw AttrLogEntityException(format("no entity has the id %" PRIu64, peersIdOf(id)));
  }
  if (std::exchange(lastDisowned_, id) != id) sendRelease(id, Release::unknown);
}

void Demuxer::handleRelease() {
  EntityId const id = in_->nextEntityId();
  auto const why = Release{in_->nextU8()};
  in_->requireEnd();
  if (why > Release::dropped) throw AttrLogRecordException("an id is released for no known reason");
  Kiv::Ptr<Adapter> const released = adapter(id);
  if (!released) return;

  Entity::Ptr const entity = released->kivNotifierEntity();
  if (released->isMounted()) throw AttrLogEntityException("the peer has let go of " + entity->fullName());
  // A write of this end's that the peer has not taken in yet may still place the entity: the peer let go of it before
  // the write came, as between the removal and the adoption of a move, so the write goes again, with the entity
  // announced anew.
  Kiv::Ptr<Adapter> placer;
  std::optional<Item> placed;
  if (why == Release::died && released->isProxy()) {
    Entity::Ptr const parent = entity->parent();
    placer = parent ? adapterOf(*parent) : nullptr;
    placed = placer ? placer->ownPlacement(*entity) : std::nullopt;
    // Else its removal may still be on its way, or be passed over for the announcement of its successor.
    if (!placed) entity->kivMarkedForDeletionIs(true);
  }
  if (why != Release::unknown) {
    // A write of this end's that named the id on the way names nothing there: it goes again, naming the entity anew.
    auto const namers = released->namersDel(false);
    reactorDel(id);
    if (placed) placer->defer(*placed);
    // A copy that the log made here, that stands nowhere, and that no write of this end's places, stays the peer's
    // while it lives here: what names it later cannot apply at the peer, and never sends it back as an entity of this
    // end's own. An entity of this end's own that a writable mirror's tree took in and let go of is no such copy.
    else if (released->isProxy() && entity->kivIsCopy() && !entity->parent())
      connection_->forgo(*entity);
    return sendAgain(namers);
  }

  release(*released, Release::dropped);
  auto const parent = entity->parent();
  Adapter* owner = parent ? adapterOf(*parent) : nullptr;
  if (!owner || owner->isProxy()) return;
  if (auto const item = owner->itemOf(*entity)) owner->defer(*item);
}

} // namespace Kiv::NboAttrLog

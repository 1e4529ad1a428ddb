// An adapter's life, its role, its members, and the items that name its entity.
#include <Kiv/log/Connection.h>
#include <Kiv/log/Demuxer.h>

#include <algorithm>

namespace Kiv {

using namespace NboAttrLog;

/// The items of other adapters whose last records named the entity, as a value or as a key. Some name another one by
/// now; those are weeded out as the list grows. Nothing here keeps an entity alive, so a key that is an entity is held
/// by a weak pointer. The null reference is a key like any other, and holds nothing: it is kept as it is.
struct Adapter::Namers {
  struct Held {
    WeakPtr<Adapter> adapter;
    WeakPtr<PtrInterface> keyEntity;
  };

  /// The item again, if its key still lives.
  static std::optional<Item> itemOf(Namer const& namer, Held const& held) {
    if (!namer.keyEntity) return Item{namer.attr, namer.key};
    Reference const key = held.keyEntity;
    if (!key) return std::nullopt;
    return Item{namer.attr, Any(*namer.attr->keyType->spec().ops, &key)};
  }

  /// The item of the entry, where its adapter is still on `out` and the item still names `named`.
  static std::optional<Item> naming(std::pair<Namer const, Held> const& entry, Out const* out, Entity const& named);

  std::unordered_map<Namer, Held, Namer::Hash> items;
  std::size_t weededAt = 16;
};

Adapter::Namer Adapter::Namer::of(Adapter const& adapter, Item const& item) {
  bool const isEntity = item.key && item.attr->keyType->isCounted() && item.key.as<Reference>();
  return {&adapter, item.attr, isEntity ? Any() : item.key, isEntity ? item.key.as<Reference>().ptr() : nullptr};
}

std::size_t Adapter::Namer::Hash::operator()(Namer const& namer) const {
  std::size_t const key = namer.key ? Any::Hash()(namer.key) : std::hash<void const*>()(namer.keyEntity);
  return key * 31 + std::hash<void const*>()(namer.attr) * 7 + std::hash<void const*>()(namer.adapter);
}

namespace {

bool isReferenceTo(Any const& value, Entity const& entity) {
  return value.as<Reference>().ptr() == static_cast<PtrInterface const*>(&entity);
}

bool namesAsKey(Item const& item, Entity const& entity) {
  return item.key && item.attr->keyType->isCounted() && isReferenceTo(item.key, entity);
}

/// Whether the item still names the entity. A constructor value always does.
bool stillNames(Entity& namer, Item const& item, Entity const& named) {
  if (!item.attr) return true;
  if (item.key && !item.attr->has(namer, item.key)) return false;
  return namesAsKey(item, named) || isReferenceTo(item.attr->get(namer, item.key), named);
}

} // namespace

std::optional<Item> Adapter::Namers::naming(std::pair<Namer const, Held> const& entry, Out const* out,
                                            Entity const& named) {
  Adapter* const adapter = entry.second.adapter.ptr();
  auto item = itemOf(entry.first, entry.second);
  if (!adapter || adapter->out_ != out || !item || !stillNames(adapter->entity(), *item, named)) return std::nullopt;
  return item;
}

Adapter::KivNboAttrLogSa(Kiv_BitSet flags, Entity& entity, EntityId id, Out& out, PtrInterface* msgChannel)
    : StreamAdapter(flags, entity, id, out, msgChannel) {
  Wait::endAll(entity, out);
}

Adapter::~KivNboAttrLogSa() = default;

// A parent that dies does not tell its members. Those that something else holds stand nowhere then.
void Adapter::onZeroReferences() {
  Demuxer* demuxer = streamDemuxer();
  if (!demuxer) return;
  if (!isProxy()) {
    forEachMemberAdapter([&](Adapter& member) {
      if (member.entity().references() > 1) demuxer->uprootedIs(member);
    });
  }
  demuxer->release(*this, Demuxer::Release::died);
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

void Adapter::namedByIs(Adapter& namer, Item const& item) {
  if (!namers_) namers_ = std::make_unique<Namers>();
  auto& items = namers_->items;
  Namer const key = Namer::of(namer, item);
  Reference const keyEntity = key.keyEntity ? item.key.as<Reference>() : nullptr;
  items.insert_or_assign(key, Namers::Held{Kiv::Ptr<Adapter>(&namer), keyEntity});
  if (items.size() < namers_->weededAt) return;

  Entity const& named = entity();
  std::erase_if(items, [&](auto const& entry) { return !Namers::naming(entry, out_, named); });
  namers_->weededAt = std::max<std::size_t>(16, 2 * items.size());
}

// Removals go out at once, for the id means the entity at the peer only until the release that follows. So does the
// removal of an entry under it that has not gone out yet: afterwards it could not name the key. Once the peer has let
// go of the id, only a write that it has yet to take in names the entity there. While it holds the id, a proxy's item
// that named an entity of this end's own goes again too, though the source has taken it in: the source's copy follows
// the entity only through the id, and what the source holds would go on naming a copy that follows nothing. A queue or
// a map holds no null, so a proxy's entry whose value names the entity is taken back from the source at once, as one
// keyed by it is.
std::vector<std::pair<Kiv::Ptr<Adapter>, Item>> Adapter::namersDel(bool peerHoldsId) {
  std::vector<std::pair<Kiv::Ptr<Adapter>, Item>> namers;
  auto const all = std::exchange(namers_, nullptr);
  if (!all) return namers;
  Entity const& named = entity();
  for (auto const& [namer, held] : all->items) {
    Kiv::Ptr<Adapter> const adapter = held.adapter.lock();
    auto const item = Namers::itemOf(namer, held);
    if (!adapter || adapter == this || adapter->out_ != out_ || !adapter->isSending() || !item) continue;
    bool const pending = item->attr && adapter->isPending(*item);
    if (!peerHoldsId && !pending) continue;
    bool const names = stillNames(adapter->entity(), *item, named);
    bool const entry = item->key && adapter->isProxy() && item->attr->entriesHoldNoNull();
    if (peerHoldsId && ((namesAsKey(*item, named) && (names || pending)) || (entry && names))) {
      adapter->sendAbsence(*item);
    }
    if (names) namers.emplace_back(adapter, *item);
  }
  return namers;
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

Flags Adapter::memberFlags() const { return flags_.word() & (Kiv_BitSet::role | Kiv_BitSet::defer); }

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

// An entity that another takes in travels on with it if that one travels and holds it in a logged attribute. Else the
// peer lets go of it, and whatever names it here is sent anew. One that its owner lets go of may be on its way to
// another, as in a move, so the demultiplexer looks at it again at its next flush.
void Adapter::handleParent() {
  if (!out_ || isProxy() || isMounted()) return;
  Entity::Ptr const owner = entity().parent();
  if (!owner) return streamDemuxer()->uprootedIs(*this);
  Adapter const* carrier = adapterOf(owner.ptr());
  LoggedAttr const* attr = carrier ? carrier->schema_.find(entity().parentAttrId()) : nullptr;
  if (!attr || !attr->holdsMembers()) leave();
}

// Alone, the entity goes to the peer as an orphan where something outside it names it, its members with it, as it would
// to a mount made now: it keeps its id there, for as long as such a name does. So the demultiplexer keeps one of them
// in mind, and once that one changes or leaves, the entity is looked at again. Where nothing names it, what names a
// member of it names one that stands in a tree which does not go there: so the peer lets go of it and of its members,
// and whatever named them goes again, naming them as they stand now.
void Adapter::handleUprooted() {
  if (!out_ || isProxy() || isMounted() || entity().parent()) return;
  auto const name = nameFromWithout();
  if (!name) return leave();
  streamDemuxer()->keptByIs(*this, *name->second, name->first);
}

// What the entity holds, at any depth, names it from within, which would not send it to a mount made now.
std::optional<std::pair<Adapter::Namer, Adapter*>> Adapter::nameFromWithout() const {
  if (!namers_) return std::nullopt;
  Entity const& named = entity();
  auto const from = std::ranges::find_if(namers_->items, [&](auto const& entry) {
    Adapter const* const namer = entry.second.adapter.ptr();
    if (!Namers::naming(entry, out_, named) || !namer->isSending()) return false;
    for (Entity const* at = &namer->entity(); at; at = at->parent().ptr()) {
      if (at == &named) return false;
    }
    return true;
  });
  if (from == namers_->items.end()) return std::nullopt;
  return std::pair(from->first, from->second.adapter.ptr());
}

void Adapter::handleKeptNameChange(Item const& item) { keepsUprootedIs(streamDemuxer()->keptNameChanged(*this, item)); }

void Adapter::remake() {
  Entity& self = entity();
  Kiv::Ptr<Adapter> const owner = adapterOf(self.parent().ptr());
  auto const item = owner ? owner->itemOf(self) : std::nullopt;
  leave();
  if (item) owner->defer(*item);
}

// A top that the peer has mounted stays there, wherever it lies.
void Adapter::leave() {
  if (isMounted() || !out_) return;
  Kiv::Ptr<Adapter> const alive = this;
  sendLostMembers();
  forEachMemberAdapter([](Adapter& member) { member.leave(); });
  streamDemuxer()->release(*this, Demuxer::Release::dropped);
}

// The peer keeps what it has of an entity that it lets go of. So it learns now of the members that have gone, which a
// pass over a whole collection would tell it at its end.
void Adapter::sendLostMembers() {
  auto const flow = flow_;
  if (!flow || !isSending() || is(Kiv_BitSet::syncRelay)) return;
  for (LoggedAttr const& attr : schema_.attrs()) {
    if (!attr.holdsMembers() || !flow->hasWork(attr)) continue;
    if (!flow->hasSynced(attr)) {
      // Only the end of the pass tells what has gone, and it must have named all that is there.
      sendWholeCollection(attr, true);
      continue;
    }
    // Whatever stands under a changed key leaves with the entity. The peer may have another member there: one made anew
    // has no id yet, and one that has moved in keeps the id that it had elsewhere.
    auto const sendGone = [&](Item const& item) {
      flow->dirtyIs(item, false);
      sendAbsence(item);
    };
    if (!attr.isKeyed() && flow->isDirty({&attr, {}})) sendGone({&attr, {}});
    for (Any key; (key = flow->firstDirtyKey(attr));) sendGone({&attr, key});
  }
}

void Adapter::doRemountSelf(Kiv::Ptr<Out> const& out) {
  if (!out_ || out == out_) return;
  Kiv::Ptr<Adapter> const alive = this;
  Entity::Ptr const entity = kivNotifierEntity();
  forEachMemberAdapter([](Adapter& member) { member.doRemountSelf(nullptr); });
  streamDemuxer()->release(*this, Demuxer::Release::dropped);
  if (out) entity->kivNboAttrLogSaIs(memberFlags(), 1, out, msgChannel_)->doSerializeOrphan();
}

class Adapter::Wait::ParentWatch : public Entity::NotifieeConst {
public:
  ParentWatch(Wait& wait, Entity const& parent) : wait_(&wait) {
    isWeakReferenceIs(true);
    notifierIs(&parent);
  }

  void onZeroReferences() override {
    if (Kiv::Ptr<Wait> const wait = wait_) wait->onParent();
  }

private:
  friend Wait;
  Wait* wait_;
};

Adapter::Wait::Wait(Adapter& adapter, Item item, Entity const& awaited) : adapter_(&adapter), item_(std::move(item)) {
  isWeakReferenceIs(true);
  notifierIs(&awaited);
  if (auto const parent = awaited.parent()) parent_ = make<ParentWatch>(*this, *parent);
}

Adapter::Wait::~Wait() {
  if (parent_) parent_->wait_ = nullptr;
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

bool Adapter::Wait::holdsBack() const {
  auto const* awaited = static_cast<Entity const*>(kivRawNotifier());
  Adapter const* adapter = adapter_.ptr();
  return awaited && adapter && adapter->awaitsFinding(*awaited);
}

void Adapter::forgoFinding(Entity const& copy, Out const& out) { Wait::endAll(copy, out); }

bool Adapter::awaitsFinding(Entity const& copy) const {
  Connection const* const session = isProxy() ? connection() : nullptr;
  return session && session->awaitsFinding(copy);
}

bool Adapter::forgoes(Entity const& copy) const {
  Connection const* const session = connection();
  return session && session->forgoes(copy);
}

Connection const* Adapter::connection() const {
  Demuxer const* demuxer = streamDemuxer();
  return demuxer ? demuxer->connection() : nullptr;
}

} // namespace Kiv

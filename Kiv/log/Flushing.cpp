// Flows: sending what has been held back, and whole entities.
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Orphan.h>
#include <Kiv/value/Fields.h>

namespace Kiv {

using namespace NboAttrLog;

namespace {

/// A whole pass states every slot of an array of children, and the present keys of anything else.
Any nextInPass(LoggedAttr const& attr, Entity& entity, Any const& key) {
  if (attr.kind != LoggedAttr::children || attr.spec.shape != Shape::array) return attr.after(entity, key);
  U64 const index = key ? loadInteger(*attr.keyType, key.data()) + 1 : 0;
  if (index >= attr.size(entity)) return {};
  Any next = attr.keyType->defaultValue();
  storeInteger(*attr.keyType, next.data(), index);
  return next;
}

} // namespace

FlowOut& Adapter::flowOutIs(AttributeId start) {
  if (!flow_) {
    Demuxer& demuxer = *required(Kiv::Ptr<Demuxer>(streamDemuxer()), "the adapter's output");
    flow_ = make<FlowOut>(schema_);
    flags_.bitsAre(Kiv_BitSet::flowOutMode, false);
    demuxer.schedule(*this);
  }
  if (start > schema_.attrs().back().id) return *flow_;

  for (LoggedAttr const& attr : schema_.attrs()) {
    if (attr.id >= start) attr.isKeyed() ? flow_->hasSyncedIs(attr, false) : flow_->dirtyIs({&attr, {}}, true);
  }
  streamDemuxer()->handleWholeFlow(*flow_);
  return *flow_;
}

void Adapter::endFlow() {
  auto const flow = std::exchange(flow_, nullptr);
  flags_.bitsAre(Kiv_BitSet::flowOutMode, true);
  if (flow) streamDemuxer()->handleFlowEnd(*flow);
}

void Adapter::doThis() {
  if (!isSending() || is(Kiv_BitSet::readOnlyProxy)) return;
  isProxy() ? deferOwnChanges() : void(flowOutIs(0));
}

// The source has made its entity from the same constructor values, and its observers may have answered by now. So a
// proxy sends only where it differs from a new one.
void Adapter::deferOwnChanges() {
  Entity& self = entity();
  TypeSpec const& type = self.fwkType()->spec();
  auto const fresh = type.construct(nullptr, constructorValues(self, type.parameters).data()).as<Entity::Ptr>();
  for (LoggedAttr const& attr : schema_.attrs()) {
    auto const deferIfOther = [&](Any const& key) {
      bool const same = attr.has(self, key) == attr.has(*fresh, key) && attr.get(self, key) == attr.get(*fresh, key);
      // One record at least must follow, or an entity that the source could not take in would go unnoticed.
      if ((!same || attr.slot == 0) && !(flow_ && flow_->isDirty({&attr, key}))) defer({&attr, key});
    };
    attr.forEachKey(self, deferIfOther);
    if (attr.isKeyed()) attr.forEachKey(*fresh, deferIfOther);
  }
}

AttributeId Adapter::handleAttrFlowOut(AttributeId start) {
  Kiv::Ptr<Adapter> const alive = this;
  Entity::Ptr const entityAlive = kivNotifierEntity();
  auto const flow = flow_;
  if (!flow) return 0;

  struct Anchor {
    Kiv_BitSet& flags;
    ~Anchor() { flags.bitsAre(Kiv_BitSet::immediate, false); }
  } const anchor{flags_};
  flags_.bitsAre(Kiv_BitSet::immediate, true);

  // It comes round to the lowest again, so it ends only when nothing is dirty.
  for (LoggedAttr const* attr = flow->nextDirty(start); attr && out_; attr = flow->nextDirty(attr->id)) {
    flow->attrIdIs(attr->id);
    if (!serialize(*attr)) return out_ ? attr->id : 0;
  }
  endFlow();
  return 0;
}

bool Adapter::serialize(LoggedAttr const& attr) {
  if (is(Kiv_BitSet::syncRelay) || handlingFlowInFor(attr.id)) return false;
  if (!out_) return true;
  auto const flow = flow_;
  if (!flow) {
    attr.forEachKey(entity(), [&](Any const& key) { handleChange({&attr, key}); });
    return !flow_ || !flow_->hasWork(attr);
  }

  if (attr.isKeyed() && !flow->hasSynced(attr) && !sendWholeCollection(attr)) return false;
  while (flow->hasWork(attr) && flow->hasSynced(attr)) {
    if (!continueFlowOut()) return false;
    flush({&attr, flow->firstDirtyKey(attr)});
  }
  return !flow->hasWork(attr);
}

bool Adapter::sendWholeCollection(LoggedAttr const& attr, bool despiteBackPressure) {
  auto const flow = flow_;
  while (despiteBackPressure ? out_ != nullptr : continueFlowOut()) {
    Any const* bookmark = flow->bookmark(attr);
    if (!bookmark) {
      sendTransactionMarker(attr.id, beginTransaction, 0);
      bookmark = &flow->bookmarkIs(attr);
    }
    Item const item{&attr, nextInPass(attr, entity(), *bookmark)};
    if (!item.key) {
      sendTransactionMarker(attr.id, endTransaction, 0);
      flow->hasSyncedIs(attr, true);
      if (attr.metadata) defer({attr.metadata, {}});
      return true;
    }
    Any const passed = std::exchange(*flow->bookmark(attr), item.key);
    flush(item);
  }
  return false;
}

// An item that names an entity outside the mounted trees may have to wait for ever. It must neither hold up the others
// nor leave its old value at the peer, so it reads as absent there meanwhile. A proxy's own write that names a copy
// which the session has yet to find again waits for it whole instead: it goes once the copy has its id, and until
// then the source's state of the item is passed over, as it is while the write is on its way. Once every mount has
// been brought up to date without the copy, the write cannot apply at the source, and is dropped: a copy asks for the
// source's state again, which the mirror takes for that item too, and an entity of this end's own, having none to ask
// for, takes the write out. A proxy's entry that names what stands in a tree which does not go to the peer is dropped
// as well, which the write refuses where the link is up, and which goes out only now where it was written while the
// link was down. A source's directory that has adopted a copy of the peer's, which the move refused, lets go of it.
void Adapter::flush(Item const& item) {
  if (!isSending()) {
    flow_->pendingAbortDel(*item.attr);
    return flow_->dirtyIs(item, false);
  }
  if (item.key && isProxy() && entryNamingElsewhere(item)) {
    if (flow_) flow_->dirtyIs(item, false);
    return askAgain();
  }
  if (item.key && !isProxy() && readOnlyAdoptee(item)) {
    if (flow_) flow_->dirtyIs(item, false);
    return takeOut(item);
  }
  try {
    send(item);
  } catch (EntityIdUnavailableException const& unavailable) {
    // A member that an entity of this end's own takes in stays, and goes on waiting: only a value is taken out. A
    // copy whose entity has ended at the source is gone there too, also where the session keeps no word of it, as of
    // a member that still stood in its owner here when it ended, where the source let go of the tree above it.
    Entity const& named = unavailable.entity();
    bool const gone = forgoes(named) || (isProxy() && named.kivMarkedForDeletion());
    if (gone && (isProxy() || item.attr->kind == LoggedAttr::values)) {
      // The write cannot apply at the source: what the source holds in its place stands at the mirror instead.
      if (flow_) flow_->dirtyIs(item, false);
      return isProxy() ? askAgain() : takeOut(item);
    }
    auto wait = make<Wait>(*this, item, unavailable.entity());
    if (wait->holdsBack()) {
      if (flow_) flow_->dirtyIs(item, false);
    } else {
      U64 const recordsBefore = out_->records();
      sendAbsence(item);
      handleSent(item, recordsBefore);
    }
    waits_[item] = std::move(wait);
  }
}

// An entity of this end's own has no state at the peer to ask for, and the peer's copy holds nothing in place of the
// write: so the write is taken out here, and goes as any other change, so that both ends hold null or nothing there.
void Adapter::takeOut(Item const& item) {
  LoggedAttr const& attr = *item.attr;
  Entity::Ptr const alive = kivNotifierEntity();
  if (item.key && attr.spec.shape != Shape::array) return attr.del(*alive, item.key);
  attr.set(*alive, item.key, attr.type.defaultValue());
}

void Adapter::kivInstantiateSerialize() {
  for (LoggedAttr const& attr : schema_.attrs()) {
    if (attr.holdsMembers()) serialize(attr);
  }
}

} // namespace Kiv

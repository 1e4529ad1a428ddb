// Deciding whether a change goes out now, later or not at all, and the records of values.
#include <Kiv/log/Connection.h>
#include <Kiv/log/Demuxer.h>

namespace Kiv {

using namespace NboAttrLog;

namespace {

/// Beyond twice its members and this many, a collection's dirty keys cost more than sending it whole.
constexpr U32 spareDirtyKeys = 64;

} // namespace

// Reading in keeps one change from being written. Only the one that was received is known to the peer, though: what a
// handler or an observer adds to it goes out with the next flush.
inline bool Adapter::isPeersChange(Item const& item) {
  bool const readingIn = is(Kiv_BitSet::readingIn);
  flags_.bitsAre(Kiv_BitSet::readingIn, false);
  if (!applying_) return readingIn;
  if (!applying_->heard && applying_->item == item) return applying_->heard = true;
  if (readingIn && !is(Kiv_BitSet::readOnlyProxy)) defer(item);
  return readingIn;
}

// Every change asks, and most of those that a mirror hears are the peer's own, so it is inlined in its callers.
// A change of an item that keeps a member taken out of its tree at the peer is looked at first, whoever made it; both
// are told in one test of the state word, which most changes pass.
[[gnu::always_inline]] inline bool Adapter::isNewsForPeer(Item const& item) {
  if (is(Kiv_BitSet::syncRelay | Kiv_BitSet::keepsUprooted) || !out_) {
    if (!is(Kiv_BitSet::keepsUprooted) || !out_) return false;
    handleKeptNameChange(item);
    if (is(Kiv_BitSet::syncRelay)) return false;
  }
  forgetProgress(item);
  return !isPeersChange(item) && isSending();
}

void Adapter::handleChange(Item const& item) {
  if (isNewsForPeer(item)) handleNews(item);
}

void Adapter::kivOnChange(KivAttr const& attr, Any const& key) {
  // A handler may tell others of a new member before this adapter hears of the attribute that holds it.
  if (applying_ && applying_->arrival) bindArrival();
  LoggedAttr const* logged = schema_.find(attr.id());
  if (!logged) return attr.id() == Entity::KivAttrs::parent.id() ? handleParent() : void();
  // Most changes have no key, and an empty one costs nothing to make.
  Item const item = key ? Item{logged, key} : Item{logged, {}};
  if (isNewsForPeer(item)) handleNews(item);
}

void Adapter::doNotification(AttributeId id, void const* key) {
  LoggedAttr const* attr = schema_.find(id < 0 ? static_cast<AttributeId>(-static_cast<U32>(id)) : id);
  if (!attr) return;
  if (attr->isKeyed()) return handleChange({attr, Any(*attr->keyType->spec().ops, key)});
  if (id > 0) handleChange({attr, {}});
}

// Every change that is news for the peer asks, so it is inlined in its caller.
inline bool Adapter::prepareImmediateTransmission(LoggedAttr const& attr) const {
  if (is(Kiv_BitSet::defer) || (flow_ && flow_->hasWork(attr))) return false;
  if (attr.kind == LoggedAttr::text) return out_->room() >= out_->maxMessageSize() * 3 / 2;
  return out_->hasSufficientBuffer();
}

void Adapter::handleNews(Item const& item) {
  if (is(Kiv_BitSet::readOnlyProxy) && !readOnlyRemoteOk(*item.attr)) {
    // At a mirror the flag is this end's own word; a read-only one keeps it to itself.
    if (&item.attr->attr == &PtrInterface::KivAttrs::isNondestructing) return;
    refuseReadOnlyWrite(item.attr->attr);
  }
  if (item.key) {
    if (isProxy()) refuseEntryNamingElsewhere(item);
    refuseReadOnlyAdoption(item);
  }
  if (!prepareImmediateTransmission(*item.attr)) return defer(item);
  try {
    send(item);
  } catch (EntityIdUnavailableException const&) {
    defer(item);
  } catch (...) {
    defer(item); // The flush will fail in the same way, and end the connection.
    throw;
  }
}

// A source's entry that names an entity in a tree which does not go to the mirror reads there as absent until the
// entity comes to stand where the mirror can follow. But a queue or a map holds no null, so where a writable mirror's
// entry names what the source never hears of, the source could hold nothing in its place: the entry would stand at
// the mirror alone, or take the source's own out, and a queue's indexes would tell another tail. So the mirror refuses
// it as a read-only mirror refuses a write, and asks the source for its state, which takes the entry out again. A
// reference or an array's slot goes as null, as the source's own do.
Entity::Ptr Adapter::entryNamingElsewhere(Item const& item) {
  LoggedAttr const& attr = *item.attr;
  if (!attr.entriesHoldNoNull()) return nullptr;
  if (!attr.keyType->isCounted() && !attr.type.isCounted()) return nullptr;
  if (!attr.has(entity(), item.key)) return nullptr;
  Demuxer const& demuxer = *streamDemuxer();
  auto const elsewhere = [&](Any const& named) {
    Entity::Ptr const target = named.as<Entity::Ptr>();
    return target && demuxer.standsElsewhere(*target) ? target : nullptr;
  };
  Entity::Ptr target = attr.keyType->isCounted() ? elsewhere(item.key) : nullptr;
  if (!target && attr.type.isCounted()) target = elsewhere(attr.get(entity(), item.key));
  return target;
}

void Adapter::refuseEntryNamingElsewhere(Item const& item) {
  Entity::Ptr const target = entryNamingElsewhere(item);
  if (!target) return;
  askAgain();
  throw AttrLogEntityException("attribute " + String8(item.attr->spec.name) + " of " + nameForErrors(entity()) +
                               " names " + nameForErrors(*target) + ", which stands in a tree that does not go to " +
                               out_->peerName());
}

// A top that a source mounts from its peer is no such copy: it does not go back to the peer, and reads there as absent.
Entity::Ptr Adapter::readOnlyAdoptee(Item const& item) const {
  if (item.attr->kind != LoggedAttr::adopted) return nullptr;
  Entity::Ptr member = item.attr->member(entity(), item.key);
  Adapter const* const bound = adapterOf(member.ptr());
  if (!bound || !bound->is(Kiv_BitSet::readOnlyProxy)) return nullptr;
  return isProxy() || !bound->isMounted() ? member : nullptr;
}

// A mirror asks for the directory's state, which takes the copy out again. A source has nobody to ask: its flow takes
// the copy out, once it comes to the item.
void Adapter::refuseReadOnlyAdoption(Item const& item) {
  Entity::Ptr const member = readOnlyAdoptee(item);
  if (!member) return;
  isProxy() ? askAgain() : defer(item);
  throw AttrLogEntityException(nameForErrors(entity()) + " adopts " + nameForErrors(*member) +
                               ", which is mounted read-only from " + out_->peerName());
}

// A read-only mirror's writes stay its own until a reconnect. But a copy of the source's that stands in no tree at a
// writable mirror, such as the target of a reference, is the source's as it is, and so are its members: the write
// stands at the mirror alone, and nothing that the source sends later puts back what it took out. So the mirror asks
// for the copy's state, which undoes the write, as for an entry that names what the source never hears of.
void Adapter::refuseReadOnlyWrite(KivAttr const& attr) {
  Connection const* const session = connection();
  if (session && session->accessOf(entity()) == Access::writable) askAgain();
  doThrowReadOnly(attr);
}

void Adapter::forgetAnyProgress(Item const& item) {
  if (flow_ && item.attr->kind == LoggedAttr::text) flow_->abortPieces(*item.attr);
  if (!waits_.empty()) waits_.erase(item);
  if (flowIn_) unmark(item);
}

void Adapter::defer(Item const& item) {
  if (!isSending()) return;
  LoggedAttr const& attr = *item.attr;
  Kiv::Ptr<FlowOut> const flow = &flowOutIs();
  flow->dirtyIs(item, true);
  // Only the source may send a collection whole: a proxy's would undo what it has not heard of yet.
  if (!item.key || isProxy() || flow->dirtyKeyCount(attr) <= 2 * attr.size(entity()) + spareDirtyKeys) return;
  flow->hasSyncedIs(attr, false);
  streamDemuxer()->handleWholeFlow(*flow);
  flow->dirtyKeysDel(attr);
}

// `send` is its only caller, which every change that goes at once passes through.
[[gnu::always_inline]] inline void Adapter::sendValue(Item const& item) {
  LoggedAttr const& attr = *item.attr;
  if (item.key && !attr.has(entity(), item.key)) return sendAbsence(item);
  // Most changes are of a number without a key, whose record is written in one step, from the getter's value.
  if (!item.key && attr.type.isNumber()) {
    out_->nextNumberRecordIs({id_, attr.id, attr.fixedSize == 0, attr.fixedSize}, attr.type,
                             attr.get(entity(), {}).data());
    return entity().kivHeard(attr.attr, item.key);
  }
  Demuxer& demuxer = *streamDemuxer();
  bool const namesKey = item.key && attr.spec.shape != Shape::set;
  Any const key = namesKey ? demuxer.onTheWire(*attr.keyType, item.key, this, &attr) : Any();
  Any const held = attr.get(entity(), item.key);
  Any const value = demuxer.onTheWire(attr.type, held, this, &attr);
  out_->nextRecordIs({id_, attr.id, attr.fixedSize == 0, attr.fixedSize}, [&] {
    if (namesKey) out_->nextAnyIs(*attr.keyType, key);
    out_->nextAnyIs(attr.type, value);
  });
  entity().kivHeard(attr.attr, item.key);
  if (attr.type.isCounted() || (namesKey && attr.keyType->isCounted())) handleNamed(item, held);
}

// Whatever names an entity is given its id before the record begins, for that may take records of its own, or fail.
void Adapter::send(Item const& item) {
  LoggedAttr const& attr = *item.attr;
  U64 const recordsBefore = out_->records();
  if (attr.kind == LoggedAttr::text) {
    if (!sendPiece(attr)) return;
  } else if (attr.kind == LoggedAttr::values) {
    sendValue(item);
  } else if (auto const member = attr.member(entity(), item.key)) {
    attr.kind == LoggedAttr::children ? sendChild(item, *member) : sendAdopted(item, *member);
  } else {
    sendAbsence(item);
  }
  handleSent(item, recordsBefore);
}

// A proxy's write that went out waits for the source to take it in; one that wrote nothing has nothing on its way, and
// waiting for an acknowledgement then would wait for one that the source may never send, holding all that the item
// names meanwhile.
void Adapter::handleSentItem(Item const& item, U64 recordsBefore) {
  if (flow_) flow_->dirtyIs(item, false);
  if (isProxy()) {
    if (out_->records() == recordsBefore) return;
    unacknowledged_[item] = out_->records();
    streamDemuxer()->awaitAcknowledgement(*this, item);
  } else if (item.attr->metadata && item.key) {
    // A queue's indexes depend on all that has passed through it, of which the peer may not have seen everything.
    defer({item.attr->metadata, {}});
  }
}

// A proxy's items are not sent again of themselves: that would undo a change of the source that is on its way. But the
// source lets go of its copy of an entity of this end's own whenever nothing there holds it, and then takes a write
// that has named the copy's id on the way for one that names nothing: so such a write is kept in mind, to go again,
// naming the entity anew, if the id is let go of before the source has taken the write in. It goes again too where
// this end lets go of the id, as the entity comes to stand where the source cannot follow.
void Adapter::handleNamed(Item const& item, Any const& value) {
  bool const proxy = isProxy();
  auto const note = [&](Entity const* entity) {
    Adapter* named = adapterOf(entity);
    if (named && (!proxy || !(named->entityId() & chosenByPeer))) named->namedByIs(*this, item);
  };
  if (item.key && item.attr->keyType->isCounted()) note(item.key.as<Entity::Ptr>().ptr());
  if (item.attr->type.isCounted()) note(value.as<Entity::Ptr>().ptr());
}

void Adapter::sendAbsence(Item const& item) {
  LoggedAttr const& attr = *item.attr;
  if (!item.key && attr.holdsMembers()) return out_->nextRecordIs({id_, -attr.id, false}, [] {});

  Any key = item.key;
  if (key && attr.keyType->isCounted()) {
    auto const named = key.as<Entity::Ptr>();
    Adapter const* known = adapterOf(named.ptr());
    if (named && !known) {
      // Under a copy that the session has yet to find again, the peer has the entry still.
      if (awaitsFinding(*named)) throw EntityIdUnavailableException(*named);
      return; // Then the peer has never had the entry.
    }
    key = Any::of(known ? known->entityId() : EntityId{0});
  }
  bool const isNullReference = !key || (attr.spec.shape == Shape::array && attr.kind == LoggedAttr::values);
  out_->nextRecordIs({id_, isNullReference && attr.type.isCounted() ? attr.id : -attr.id}, [&] {
    if (key) out_->nextAnyIs(*attr.keyType, key);
    if (isNullReference && attr.type.isCounted()) out_->nextNumberIs(EntityId{0});
  });
}

// Tells whether it was the last.
bool Adapter::sendPiece(LoggedAttr const& attr) {
  if (flow_ && flow_->pendingAbortDel(attr)) sendTransactionMarker(attr.id, abortTransaction, 0);
  FlowOut::Pieces const* begun = flow_ ? flow_->pieces(attr) : nullptr;
  FlowOut::Pieces pieces = begun ? *begun : FlowOut::Pieces{attr.get(entity(), {}).as<String8>()};

  std::string_view const piece = pieces.text.view().substr(pieces.sent, out_->maxMessageSize());
  out_->nextRecordIs({id_, attr.id}, [&] {
    out_->nextNumberIs<U32>(pieces.text.size());
    out_->nextNumberIs(pieces.sent);
    out_->bytes().append(piece);
  });
  pieces.sent += piece.size();

  if (pieces.sent == pieces.text.size()) {
    if (begun) flow_->piecesDel(attr);
    return true;
  }
  flowOutIs().dirtyIs({&attr, {}}, true);
  flow_->piecesIs(attr, std::move(pieces));
  return false;
}

void Adapter::sendTransactionMarker(AttributeId id, AttrTransactionType type, U32 extra) {
  if (!out_) return;
  out_->nextRecordIs({id_, markerRecord}, [&] { *out_ << id << static_cast<U32>(type) << extra; });
}

} // namespace Kiv

// The one stream adapter of all entity types, driven by their tables.
//
//   Adapter.cpp     its life and its role        Receiving.cpp   records that arrive
//   Sending.cpp     changes, now or later        Arriving.cpp    members that arrive
//   Flushing.cpp    what has been held back      Sweeping.cpp    whole collections that arrive
//   Announcing.cpp  members that leave          Ordering.cpp    a queue's order at a mirror
//                                               Limits.cpp      which limits apply to what arrives
#pragma once

#include <Kiv/log/FlowIn.h>
#include <Kiv/log/In.h>
#include <Kiv/log/StreamAdapter.h>

#include <exception>
#include <functional>
#include <memory>

namespace Kiv {

namespace NboAttrLog {
class Connection;
}

/// When both ends write the same item at once, the write that reaches the source last wins. A proxy knows which that
/// is: it passes over all news of an item until the source has acknowledged its own write to it.
class Entity::KivNboAttrLogSa : public StreamAdapter {
public:
  using Item = NboAttrLog::Item;
  using LoggedAttr = NboAttrLog::LoggedAttr;
  using Adapter = KivNboAttrLogSa;

  /// Only a demultiplexer makes them, and files them under their ids.
  KivNboAttrLogSa(Kiv_BitSet flags, Entity& entity, EntityId id, NboAttrLog::Out& out, PtrInterface* msgChannel);
  ~KivNboAttrLogSa() override;

  void kivOnChange(KivAttr const& attr, Any const& key) override;
  /// A read-only mount takes it as a change, which it refuses; elsewhere the log reads the reference as it sends.
  void kivOnStoredUnheard(KivAttr const& attr) override {
    if (is(Kiv_BitSet::readOnlyProxy)) kivOnChange(attr, {});
  }
  void onZeroReferences() override;

  /// The item of the owner under which `member` stands, if this is the adapter of its owner.
  std::optional<Item> itemOf(Entity& member) const;
  /// Null for an entity that has no adapter on this one's output.
  Adapter* adapterOf(Entity const* entity) const;

  /// Makes the entity the top of a mounted tree. It stays writable if it is.
  void mountedIs(bool writable);
  /// Takes the adapter, and those of its members, off their output. With another output, puts the entity on that one.
  void doRemountSelf(Kiv::Ptr<NboAttrLog::Out> const& out);
  /// For the demultiplexer, once it has let go of the adapter.
  void handleRelease();

  /// An item of `namer` has sent this entity's id, which means nothing to the peer once the adapter leaves. An item
  /// without an attribute stands for the constructor values of `namer`'s entity.
  void namedByIs(Adapter& namer, Item const& item);
  /// For the demultiplexer, which is about to let go of the adapter: the items that still name the entity and are to go
  /// again. While the peer holds the id, those that hold it as a key are taken back from the peer now, while the id
  /// still means it there; once the peer has let go of it, only the writes that it has yet to take in go again.
  std::vector<std::pair<Kiv::Ptr<Adapter>, Item>> namersDel(bool peerHoldsId = true);
  /// The entity's constructor values name one that the peer knows no longer: the peer makes it anew, or goes without it
  /// while it has no id.
  void remake();
  /// For the demultiplexer: the entity has left its owner since its last flush, or the name that kept it at the peer
  /// since has changed or left. If it stands nowhere still, and nothing that goes to the peer names it, the peer lets
  /// go of it, with its members; else the demultiplexer keeps in mind the name that keeps it there.
  void handleUprooted();
  /// An item of an adapter's, as what it names keeps it in mind. A key that is an entity is held by its address alone,
  /// so that nothing here keeps an entity alive. An item without an attribute stands for the constructor values.
  struct Namer {
    Adapter const* adapter;
    LoggedAttr const* attr;
    Any key;                       ///< Empty for a key that is an entity, and for an attribute without keys.
    PtrInterface const* keyEntity; ///< Null unless the key is an entity.

    static Namer of(Adapter const& adapter, Item const& item);
    bool operator==(Namer const& other) const = default;
    struct Hash {
      std::size_t operator()(Namer const& namer) const;
    };
  };
  /// Whether an item of this adapter's keeps a member taken out of its tree at the peer; see `Demuxer::keptByIs`.
  bool keepsUprooted() const { return is(Kiv_BitSet::keepsUprooted); }
  void keepsUprootedIs(bool keeps) { flags_.bitsAre(Kiv_BitSet::keepsUprooted, keeps); }
  /// For an entity that went out as an orphan: how many copies, each another session's copy of the one before it, a
  /// chain of references led through to it. Zero for one of this end's own.
  U32 relayDepth() const { return relayDepth_; }
  void relayDepthIs(U32 depth) { relayDepth_ = depth; }
  /// For an entity that arrived alone, bound for no owner or for a mount: whether no record has named it since it
  /// arrived. The demultiplexer counts those.
  bool unnamedOrphan() const { return unnamedOrphan_; }
  void unnamedOrphanIs(bool unnamed) { unnamedOrphan_ = unnamed; }

  // Sending.

  /// Sends the item as it now is, or marks it for later, unless the change is the peer's own.
  void handleChange(Item const& item);
  /// The same for an attribute's id, or its negation, and the address of a key. Other ids are passed over.
  void doNotification(AttributeId id, void const* key);
  /// Marks the item for the next flush.
  void defer(Item const& item);
  /// Has the entity's whole state sent.
  void doThis();
  /// Has the peer make the entity, outside any tree, and then sends its state.
  void doSerializeOrphan();
  /// Announces all members now.
  void kivInstantiateSerialize();
  /// Announces one member now, and gives its adapter; null if that is not for this end to do.
  Adapter* announce(Entity& member);
  /// The item under which `member` stands here by a write of this proxy's own that the peer has not taken in yet.
  std::optional<Item> ownPlacement(Entity& member) const;

  /// The flow, made if need be, in which everything from the attribute `start` on is to be sent.
  NboAttrLog::FlowOut& flowOutIs(AttributeId start = std::numeric_limits<AttributeId>::max());
  /// Flushes the flow while there is room. Gives the attribute to go on with, or 0 once nothing is left.
  AttributeId handleAttrFlowOut(AttributeId start);
  /// One attribute of that. Without a flow it sends all of a collection, without markers. Tells whether it is done.
  bool serialize(LoggedAttr const& attr);
  void sendTransactionMarker(AttributeId id, AttrTransactionType type, U32 extra);

  // Receiving.

  /// Applies the record that the reverse log stands at. Given an `input`, it reads the record from there, changes
  /// nothing, and answers with what the entity has.
  void handleAttrDeserialization(AttributeId id, DeserializationOptions options, U32 size,
                                 Kiv::Ptr<NboAttrLog::In> const& input);
  /// Between the beginning and the end of a transaction the peer mentions all of a collection; the end deletes the
  /// rest. An abort deletes nothing: the next end still deletes what has not been mentioned since the last beginning.
  void handleAttrTransaction(AttributeId id, AttrTransactionType type, U32 extra);
  /// `resynchronizing` begins a transaction on every collection, and the next other mode ends them.
  void syncModeIs(SyncMode mode);
  bool handlingFlowInFor(AttributeId id) const { return applying_ && applying_->item.attr->id == id; }
  /// The peer has taken in that many records, the last write to `item` perhaps among them.
  void handleAcknowledgement(Item const& item, U64 records);
  /// A proxy's writes that wait to be sent: for room, or for a copy that the session has yet to find again.
  void forEachWaitingWrite(std::function<void(Item const&)> const& visit) const;
  /// The session on `out` has brought every mount up to date without finding the copy again: what waits for it is
  /// flushed once more, where a proxy's write that names it is dropped for the source's state.
  static void forgoFinding(Entity const& copy, NboAttrLog::Out const& out);

  // Which limits apply to what arrives, all decided in Limits.cpp.

  /// Whether what arrives for the entity is held to the limits of its types.
  bool holdsToLimits() const;
  /// The same for an orphan that is bound for `owner`: null where it is bound for none that this end knows.
  static bool holdsOrphanToLimits(Adapter const* owner);

  /// An entity that the peer has made, with the ids that it has given to it and to its built children.
  struct Arrival {
    KivType const* type = nullptr;
    std::span<Parameter const> parameters;
    std::vector<Any> values;
    std::vector<EntityId> ids;
  };
  /// Takes in an orphan that is bound for the adopted entity `name`. It may find it there already.
  void handleOrphan(Name const& name, Arrival const& arrival);

private:
  class Wait;
  class Applying;
  struct Namers;
  struct Update;
  /// One change that is being made on the peer's behalf.
  struct Application {
    Item const& item;
    bool heard = false;
    /// For a member that is being made: what to bind it to as soon as it is there, and what it takes the place of.
    Arrival const* arrival = nullptr;
    Entity const* former = nullptr;
  };

  Kiv_BitSet memberFlags() const;
  void roleIs(U32 role);
  /// Takes the adapter off its output, with those of its members, once the entity lies where the peer cannot follow.
  void handleParent();
  /// An item that has gone to the peer, of an entity that the entity does not hold at any depth, and that names it
  /// still, with its adapter; none where there is no such item.
  std::optional<std::pair<Namer, Adapter*>> nameFromWithout() const;
  /// The item may have named a member taken out of its tree, which it kept at the peer: that is looked at again.
  void handleKeptNameChange(Item const& item);
  /// The peer lets go of the entity and of its members.
  void leave();
  void sendLostMembers();
  void forEachMemberAdapter(auto visit);
  /// Null once the adapter has left its output. The demultiplexer, which owns it, outlives the record.
  NboAttrLog::In* reverseLog() const;

  inline bool isPeersChange(Item const& item);
  /// Whether the change is to be sent, now or later.
  inline bool isNewsForPeer(Item const& item);
  void handleNews(Item const& item);
  /// What a proxy's entry of the item names that stands in a tree which does not go to the peer, or null.
  Entity::Ptr entryNamingElsewhere(Item const& item);
  /// At a writable mirror, refuses an entry that names an entity which the source could never be told of.
  void refuseEntryNamingElsewhere(Item const& item);
  /// The member that the item adopts, where it is a copy of the peer's that this end may not change, such as the
  /// target of a reference that stands in no tree here; else null.
  Entity::Ptr readOnlyAdoptee(Item const& item) const;
  /// Refuses a member that this end's code moves into a directory that goes to the peer, where the member is a copy
  /// that this end may not change: the peer would refuse the move and end the session. A writable mirror asks for the
  /// directory's state instead, and a source takes the copy out again.
  void refuseReadOnlyAdoption(Item const& item);
  /// Refuses this end's code's write to a copy that it may not change. Where the copy is the source's at a writable
  /// mirror, the mirror also asks for its state, which undoes the write.
  [[noreturn]] void refuseReadOnlyWrite(KivAttr const& attr);
  /// What is half done for the item is dropped once it changes again. Mostly there is nothing.
  void forgetProgress(Item const& item) {
    if (flow_ || !waits_.empty() || flowIn_) forgetAnyProgress(item);
  }
  void forgetAnyProgress(Item const& item);
  bool prepareImmediateTransmission(LoggedAttr const& attr) const;
  void send(Item const& item);
  void sendValue(Item const& item);
  void sendAbsence(Item const& item);
  bool sendPiece(LoggedAttr const& attr);
  /// What follows the record of an item, given how many records the output held before it: a send may write none, as
  /// for the absence of an entry that the peer never had. Mostly nothing follows, which is asked inline.
  void handleSent(Item const& item, U64 recordsBefore) {
    if (flow_ || isProxy() || (item.attr->metadata && item.key)) handleSentItem(item, recordsBefore);
  }
  void handleSentItem(Item const& item, U64 recordsBefore);
  void handleNamed(Item const& item, Any const& value);
  void sendChild(Item const& item, Entity& child);
  void sendAdopted(Item const& item, Entity& member);
  void sendReplacement(Item const& item, Entity const& member);

  void flush(Item const& item);
  /// Whether the entity is a copy of the last session's that this one has not found again yet, though it may.
  bool awaitsFinding(Entity const& copy) const;
  /// Whether it is one that this session has brought every mount up to date without, and so will not find again.
  bool forgoes(Entity const& copy) const;
  /// Takes a value that an entity of this end's own holds out of it, where it names such a copy and so cannot go to the
  /// peer: an entry goes, and a reference or a slot turns null.
  void takeOut(Item const& item);
  /// The connection of the adapter's session, if any.
  NboAttrLog::Connection const* connection() const;
  bool sendWholeCollection(LoggedAttr const& attr, bool despiteBackPressure = false);
  void deferOwnChanges();
  void endFlow();

  /// Raises if the peer may not write the entity, unless it may write the attribute all the same. Most peers may, and
  /// ask inline.
  void requireWritable(LoggedAttr const* attr) const {
    if (is(Kiv_BitSet::readOnlyPeer)) requireWritableAttr(attr);
  }
  void requireWritableAttr(LoggedAttr const* attr) const;
  void doBaseKivNboAttrLogSaMsg(AttributeId id, NboAttrLog::In& in, bool apply);
  Update read(LoggedAttr const& attr, bool removal, NboAttrLog::In& in, std::optional<U32> idsAt);
  bool joinPiece(Update& update);
  /// Lets go of the limits while the key of a removal is read, as long as what it gives lives: a removal brings in no
  /// value.
  [[nodiscard]] static ByteConnection::In::WithoutLimits withoutLimitsForRemovalKey(NboAttrLog::In& in);
  /// The peer has `member` become a member of this entity. Raises unless it may, as far as the limits go.
  void requireTakeable(Adapter& member);
  /// Raises unless what the entity and its members hold lies within the limits. What they name is not looked at: it
  /// stays its own source's.
  void requireWithinLimits();
  /// Whether a proxy's own write to the item is still on its way, or not yet acknowledged. Mostly it has no write
  /// pending at all, which is asked inline.
  bool isOverridden(Item const& item) const {
    return isProxy() && (flow_ || !unacknowledged_.empty() || !waits_.empty()) && isPending(item);
  }
  bool isPending(Item const& item) const;
  void apply(Update const& update);
  void applyValue(Item const& item, Any const& value);
  void applyRemoval(Item const& item);
  /// Has the session's error say that whoever heard of the peer's change raised, for the change stands.
  void handleRaiseAfterChange(Item const& item) const;
  void askAgain();
  void unmark(Item const& item);
  void sweep(LoggedAttr const& attr);
  /// A queue's entry or its indexes; a mirror keeps in mind where the source may have had the entries.
  void applyQueueValue(Item const& item, Any const& value);
  void noteQueueRemoval(Item const& item);
  /// Where a whole pass of a queue begins and ends. At an end marker it leaves the entries in the order in which it
  /// sent them; a pass that is given up leaves them as they came. It leaves the marks alone.
  void handleQueuePass(LoggedAttr const& attr, AttrTransactionType type);
  /// Before a mirror takes its source's queue indexes: the entry just before the next index may belong at the tail.
  void placeTail(LoggedAttr const& metadata, Any const& value);
  NboAttrLog::FlowIn& flowIn();

  void applyChild(Item const& item, Arrival const& arrival);
  void makeChild(Item const& item, Arrival const& arrival);
  void bindArrival();
  void applyAdoption(Item const& item, Adapter& member);
  void evict(Entity& member);

  std::unique_ptr<NboAttrLog::FlowIn> flowIn_;
  /// Items that name an entity which has no id yet.
  std::unordered_map<Item, Kiv::Ptr<Wait>, Item::Hash> waits_;
  /// Null until another item names the entity.
  std::unique_ptr<Namers> namers_;
  /// A proxy's writes that the source has not acknowledged, with the numbers of their records.
  std::unordered_map<Item, U64, Item::Hash> unacknowledged_;
  Application* applying_ = nullptr;
  bool active_ = false; ///< For the whole of a record, which `readingIn` does not last.
  bool mountedWritable_ = false;
  bool unnamedOrphan_ = false;
  U32 relayDepth_ = 0;
};

void Entity::KivNboAttrLogSa::forEachMemberAdapter(auto visit) {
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

/// Makes the adapter take the changes of one scope for the peer's. Whatever makes one holds the adapter for as long as
/// it lives: the record that is applied, or the orphan or the eviction that is taken in.
class Entity::KivNboAttrLogSa::Applying : public Application {
public:
  Applying(Adapter& adapter, Item const& applied)
      : Application{applied}, adapter_(&adapter), outer_(std::exchange(adapter.applying_, this)) {
    adapter.flags_.bitsAre(Kiv_BitSet::readingIn, true);
  }
  Applying(Applying const&) = delete;
  Applying& operator=(Applying const&) = delete;
  ~Applying() {
    adapter_->applying_ = outer_;
    adapter_->flags_.bitsAre(Kiv_BitSet::readingIn, false);
  }

  /// Makes the change. The adapter hears of it once it has been made, and a handler's exception only after that: an
  /// exception once it has heard is a handler's, and the change stands.
  template <class Change>
  void make(Change const& change) const {
    try {
      change();
    } catch (...) {
      if (heard) adapter_->handleRaiseAfterChange(item);
      throw;
    }
  }

private:
  Adapter* adapter_;
  Application* outer_;
};

/// Has an item sent again when an entity that it names gets an id, or another parent. A parent that dies does not tell
/// its members, so it is watched too.
class Entity::KivNboAttrLogSa::Wait : public Entity::NotifieeConst {
public:
  Wait(Adapter& adapter, Item item, Entity const& awaited);
  ~Wait() override;

  /// The entity has got an id on that output, or the session has given up finding it again.
  static void endAll(Entity const& awaited, NboAttrLog::Out const& out);
  void onParent() override;
  /// Whether the item is a proxy's own write that waits for a copy which the session has yet to find again.
  bool holdsBack() const;

private:
  class ParentWatch;

  WeakPtr<Adapter> adapter_;
  Item item_;
  Kiv::Ptr<ParentWatch> parent_;
};

} // namespace Kiv

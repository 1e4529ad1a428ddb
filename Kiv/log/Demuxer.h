// One session of a connection: the entities that both ends know by id, and the flows that wait for room.
#pragma once

#include <Kiv/log/Adapter.h>

#include <deque>
#include <utility>

namespace Kiv::NboAttrLog {

class Connection;

/// How many orphans that nothing names a peer may have this end hold at once on a session: those that have arrived
/// bound for no owner, or for a mount, and that no record has named since, neither a reference, a key or a constructor
/// value, nor a mount's answer. A source sends an orphan just before the record that names it, and its state after
/// that, so an honest one has one or two such on their way at once, in a chain of constructor values as in a collection
/// sent whole. Only where a record that would name it waits for another entity to get an id, or is passed over because
/// news crossed, does an orphan stay unnamed for longer, one or a few for each such record. So the bound lies far
/// beyond that, and holds a peer that sends orphans for nothing to name them to some 30 MiB of copies.
inline constexpr U32 maxUnnamedOrphans = 1 << 16;

/// It ends with its socket. A reconnect makes another, so nothing of the old session's state can reach the new one.
class Demuxer : public PtrInterface {
public:
  /// Why an id is given up.
  enum class Release : U8 {
    died,    ///< The source's entity is no more.
    unknown, ///< The sender has no entity under the id. The receiver drops it, and announces the entity anew.
    dropped,
  };

  Demuxer(Connection& connection, U32 bufferSize);

  Kiv::Ptr<Out> const& out() const { return out_; }
  Kiv::Ptr<In> const& in() const { return in_; }
  /// Null once the session has ended.
  Kiv::Ptr<OutSm> outSm() const { return outSm_; }
  void outSmIs(Kiv::Ptr<OutSm> const& outSm);

  /// Null once the session has ended.
  Connection* connection() const { return connection_; }
  bool closed() const { return connection_ == nullptr; }
  /// Takes all adapters off the output. The entities stay as they are.
  void close();
  /// The adapters of the peer's copies, and whether this end's code may write to each, its writes going to the peer.
  void forEachCopy(auto visit) const {
    for (auto const& [id, adapter] : adapters_) {
      if (adapter->isProxy()) visit(std::as_const(*adapter), !adapter->kiv_bitSet().any(Flags::readOnlyProxy));
    }
  }
  /// Ends the session, and tells the connection why. Without an error the peer has left.
  void fail(String8 const& error);

  /// How many records have arrived.
  U64 received() const { return received_; }
  /// How many numbers have arrived that were no enumerators.
  U32 unknownEnums() const { return unknownEnums_; }
  void unknownEnumsInc(U32 count) { unknownEnums_ += count; }
  /// What the strings on their way in pieces claim together: each its whole size, from its first piece until it is
  /// whole, given up, or its entity has left the session.
  U64 textsClaimed() const { return *textsClaimed_; }
  TextClaim claimText(U32 size) { return {textsClaimed_, size}; }
  /// How many orphans that this end holds for the peer nothing has named since they arrived, and the most of them at
  /// once in the session; see `maxUnnamedOrphans`.
  U32 unnamedOrphans() const { return unnamedOrphans_; }
  U32 mostUnnamedOrphans() const { return mostUnnamedOrphans_; }
  /// The orphan no longer counts as one that nothing has named: a record names it, or it leaves the session.
  void unnamedOrphanDel(Adapter& orphan) {
    orphan.unnamedOrphanIs(false);
    --unnamedOrphans_;
  }

  // Ids.

  /// These give null if there is none.
  Adapter* adapter(EntityId id) const;
  Adapter* adapterOf(Entity const& entity) const;
  /// The adapter of an entity in a mounted tree, which is announced now if its turn has not come yet; else null.
  Adapter* announced(Entity const& entity);
  /// The entity's id. One without a parent is sent as an orphan; one in a tree that is not mounted has none, and
  /// raises. `namer` is the adapter whose item `attr` names it, if any.
  EntityId entityId(Entity const& entity, Adapter const* namer = nullptr, LoggedAttr const* attr = nullptr);
  /// Whether the entity stands in a tree that does not go to the peer: below a top that is neither mounted nor offered
  /// on this connection. Such a one never has an id here, unless that tree comes to go there.
  bool standsElsewhere(Entity const& entity) const;
  /// How deep in copies of copies the entity lies once it goes out as an orphan that the attribute `attr` of `namer`
  /// names or holds: zero for one of this end's own. Raises beyond the bound, for then the copies go round a loop.
  U32 relayDepth(Entity const& entity, Adapter const* namer, LoggedAttr const* attr) const;
  /// The value, or the id for a reference, which the attribute `attr` of `namer` holds, if they are given.
  Any onTheWire(KivType const& type, Any value, Adapter const* namer = nullptr, LoggedAttr const* attr = nullptr) {
    return type.isCounted() ? idOf(value, namer, attr) : std::move(value);
  }

  /// Gives the entity a new id.
  Adapter& bind(Entity& entity, Flags flags, PtrInterface* msgChannel);
  /// Gives the entity the peer's ids. If it was here before, the source sends what it holds.
  void bind(Entity& entity, Adapter::Arrival const& arrival, Flags flags, bool wasHere);
  /// Whether the peer has chosen these ids, and not bound them yet.
  bool isUnused(std::span<EntityId const> ids) const;
  /// Takes an adapter off the output, and tells the peer.
  void release(Adapter& adapter, Release why);
  /// The same without a word.
  void reactorDel(EntityId id);
  /// The adapter's entity has left its owner. Unless it stands in a tree again by the next flush, the peer lets go of
  /// it, with its members.
  void uprootedIs(Adapter& adapter);
  /// An item of `namer`'s, `name`, keeps `kept` at the peer, an entity that has left its owner and stands nowhere. Once
  /// the item changes, or `namer` leaves the session, `kept` is looked at again as one that has left its owner.
  void keptByIs(Adapter& kept, Adapter& namer, Adapter::Namer const& name);
  /// The item of `namer` has changed. Tells whether another item of `namer`'s still keeps an entity so.
  bool keptNameChanged(Adapter const& namer, Item const& item);
  /// Tells the peer that entities which it has announced do not exist here; with `evenKnown`, not any longer.
  void disown(std::span<EntityId const> ids, bool evenKnown = false);
  /// A record has named an id that has no entity. That is an error unless the news may have crossed.
  void handleLostEntity(EntityId id);

  /// While it exists, the entity cannot be named: the peer needs its constructor values first.
  class Resolving {
  public:
    Resolving(Demuxer& demuxer, Entity const& entity);
    Resolving(Resolving const&) = delete;
    Resolving& operator=(Resolving const&) = delete;
    ~Resolving() { demuxer_.resolving_.pop_back(); }

  private:
    Demuxer& demuxer_;
  };

  // Flows.

  void schedule(Adapter& adapter);
  void handleWholeFlow(FlowOut& flow);
  void handleFlowEnd(FlowOut const& flow) { wholeFlows_ -= flow.isWhole(); }
  /// Has the peer told that a mounted tree is synchronized, as soon as no entity is half sent.
  void reportWhenSynchronized(Adapter& top);
  bool hasWork() const;
  /// Gives the flows their turns, while there is room.
  void flush();
  void awaitAcknowledgement(Adapter& adapter, Item const& item);

  // Input.

  /// Applies the whole records at the start of `bytes`, and gives their length. A bad one ends the session.
  U32 handleInput(std::string_view bytes);
  /// Why the session ends where the stream has ended within a record, of which `rest` is all that came.
  String8 cutShort(std::string_view rest) const;
  /// Whether a record is being applied or a flow flushed. Neither can be begun meanwhile.
  bool isBusy() const { return busy_; }
  /// What the error that ends the session says before the exception's own text, once applying a record has raised:
  /// what the record was for and that it is refused, or who raised on hearing of a change that it made, which stands.
  /// The first word stands, for it was told nearest to where the exception came from.
  void causeIs(String8 cause) {
    if (cause_.empty()) cause_ = std::move(cause);
  }

private:
  struct Write {
    U64 record;
    Kiv::Ptr<Adapter> adapter;
    Item item;
  };

  Any idOf(Any const& reference, Adapter const* namer, LoggedAttr const* attr);
  /// Whether another session of this process has the entity as a copy of its peer's.
  bool isOthersCopy(Entity const& entity) const;
  Adapter& file(Entity& entity, EntityId id, Flags flags, PtrInterface* msgChannel);
  void sendRelease(EntityId id, Release why);
  void handleRecord(std::string_view record);
  void handleConnectionRecord(AttributeId kind);
  void handleOrphan();
  void handleRelease();
  void handleAcknowledgement();
  /// `namer` leaves the session: what its items kept is looked at again.
  void keptNamesDel(Adapter& namer);
  /// Has what the entries kept looked at again, as entities that have left their owners.
  void lookAgain(auto begin, auto end);
  void guarded(auto work);

  Connection* connection_;
  Kiv::Ptr<Out> out_;
  Kiv::Ptr<In> in_;
  Kiv::Ptr<OutSm> outSm_;

  std::unordered_map<EntityId, Kiv::Ptr<Adapter>> adapters_;
  /// Records mostly come in runs about one entity, so the adapter that the last one found is kept, null or not.
  /// Whatever files or removes an adapter forgets it.
  struct {
    EntityId id = 0;
    Adapter* adapter = nullptr;
  } receiver_;
  U64 ownSerial_ = 0;
  U64 peerSerial_ = 0;
  /// Once a record has been passed over, the peer may name entities that it announced there.
  bool mayHaveMissedIds_ = false;
  EntityId lastDisowned_ = 0;
  std::vector<Entity const*> resolving_;

  std::vector<Kiv::Ptr<Adapter>> uprooted_;
  /// By namer, the items that keep entities which have left their owners at the peer, each with what it keeps: one item
  /// for each such entity, whatever else names it, with stale ones among them where the entity has gone or come to
  /// stand in a tree again. An item names two entities at most, as its key and as its value.
  using KeptNames = std::unordered_multimap<Adapter::Namer, WeakPtr<Adapter>, Adapter::Namer::Hash>;
  std::unordered_map<Adapter const*, KeptNames> keptBy_;
  std::deque<Kiv::Ptr<Adapter>> flows_;
  U32 wholeFlows_ = 0;
  std::vector<Kiv::Ptr<Adapter>> synchronizing_;
  std::deque<Write> unacknowledged_;

  U64 received_ = 0;
  U32 unknownEnums_ = 0;
  std::shared_ptr<U64> textsClaimed_ = std::make_shared<U64>(0);
  U32 unnamedOrphans_ = 0;
  U32 mostUnnamedOrphans_ = 0;
  bool busy_ = false;
  String8 cause_;
};

/// How an error names the entity: by its full name, or as a nameless one of its type.
String8 nameForErrors(Entity const& entity);

/// The sessions of the process that have not ended, oldest first.
class DemuxerManager : public PtrInterface {
public:
  std::vector<Kiv::Ptr<Demuxer>> nboDemuxerIterator() const { return {demuxers_.begin(), demuxers_.end()}; }

private:
  friend Demuxer;
  std::vector<Demuxer*> demuxers_;
};

} // namespace Kiv::NboAttrLog

namespace Kiv {

Ptr<NboAttrLog::DemuxerManager> globalNboAttrLogDemuxerManager();

} // namespace Kiv

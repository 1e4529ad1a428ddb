// A session's life, the turns of its flows, and the way of each record to its adapter.
#include <Kiv/log/Connection.h>
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Orphan.h>

#include <algorithm>
#include <cinttypes>

namespace Kiv {

Ptr<NboAttrLog::DemuxerManager> globalNboAttrLogDemuxerManager() {
  static auto& manager = *new Ptr(make<NboAttrLog::DemuxerManager>());
  return manager;
}

} // namespace Kiv

namespace Kiv::NboAttrLog {

namespace {

/// What may wait to be sent before the peer counts as one that writes but does not read. Beyond the buffer, an honest
/// session holds what is written whether or not there is room: a record that began within the room, as long as a
/// record may be; the answers to mounts, each with its top's orphan; and a release for every entity that has left, as a
/// large tree that goes while the peer is slow leaves them. Sixteen records of the longest kind, or some seven million
/// releases, leave room for all of that, so only a peer that keeps asking while it reads nothing comes this far.
constexpr U32 maxBacklog = 16 * maxRecordSize;

/// What an orphan record is about, as far as it has been read where it is refused: its type, its place, and the
/// constructor value that was being read.
String8 orphanSubject(Demuxer const& demuxer, Arrival const& arrival, std::optional<Place> const& place) {
  String8 subject = arrival.type ? "a " + String8(arrival.type->fullName()) : String8("an entity");
  subject = subject + " that arrives alone";
  if (place && place->owner == connectionId) {
    subject = subject + " as the top of mount " + place->name;
  } else if (place) {
    Adapter const* const adapter = demuxer.adapter(place->owner);
    Entity::Ptr const owner = adapter ? adapter->kivNotifierEntity() : nullptr;
    subject = subject + " as " + place->name + (owner ? " in " + nameForErrors(*owner) : String8());
  }
  if (arrival.values.size() >= arrival.parameters.size()) return subject;
  return "the constructor value " + String8(arrival.parameters[arrival.values.size()].name) + " of " + subject;
}

} // namespace

Demuxer::Demuxer(Connection& connection, U32 bufferSize)
    : connection_(&connection), out_(make<Out>(*this, connection.name(), bufferSize)), in_(make<In>(*this)) {
  globalNboAttrLogDemuxerManager()->demuxers_.push_back(this);
}

void Demuxer::outSmIs(Kiv::Ptr<OutSm> const& outSm) {
  outSm_ = outSm;
  out_->outSmIs(outSm.ptr());
}

void Demuxer::close() {
  if (closed()) return;
  Ptr const alive = this;
  connection_ = nullptr;
  std::erase(globalNboAttrLogDemuxerManager()->demuxers_, this);
  outSmIs(nullptr);

  // No entity may die, and so change others, while some adapters still listen.
  std::vector<Entity::Ptr> entities;
  for (auto const& [id, adapter] : adapters_) {
    adapter->isRegisteredNotifieeIs(false);
    entities.emplace_back(adapter->kivNotifierEntity());
  }
  receiver_ = {};
  unnamedOrphans_ = 0;
  for (auto const& [id, adapter] : std::exchange(adapters_, {})) adapter->handleRelease();
  out_->close();
  in_->close();
  uprooted_.clear();
  keptBy_.clear();
  flows_.clear();
  synchronizing_.clear();
  unacknowledged_.clear();
}

void Demuxer::fail(String8 const& error) {
  if (!closed()) connection_->handleEnd(error);
}

void Demuxer::guarded(auto work) {
  Ptr const alive = this;
  busy_ = true;
  std::optional<String8> error;
  try {
    work();
  } catch (std::exception const& exception) {
    error = exception.what();
  } catch (...) {
    error = "unknown exception";
  }
  busy_ = false;
  if (!error) return;
  if (error->empty()) error = "an exception without a text";
  String8 const cause = std::exchange(cause_, {});
  fail(cause.empty() ? *error : cause + ": " + *error);
}

void Demuxer::schedule(Adapter& adapter) {
  flows_.emplace_back(&adapter);
  if (flows_.size() == 1 && outSm_) outSm_->handleOutput();
}

void Demuxer::uprootedIs(Adapter& adapter) {
  uprooted_.emplace_back(&adapter);
  if (outSm_) outSm_->handleOutput();
}

// One item that keeps the entity is enough: it stays at the peer at least as long as that one names it there.
void Demuxer::keptByIs(Adapter& kept, Adapter& namer, Adapter::Namer const& name) {
  auto& names = keptBy_[&namer];
  auto const [begin, end] = names.equal_range(name);
  if (std::none_of(begin, end, [&](auto const& entry) { return entry.second.ptr() == &kept; })) {
    names.emplace(name, Kiv::Ptr<Adapter>(&kept));
  }
  namer.keepsUprootedIs(true);
}

// The looks come at the flush, once what the item names now has gone to the peer.
void Demuxer::lookAgain(auto begin, auto end) {
  for (auto entry = begin; entry != end; ++entry) {
    Kiv::Ptr<Adapter> const kept = entry->second.lock();
    if (kept && kept->nboAttrLogOut() == out_) uprootedIs(*kept);
  }
}

bool Demuxer::keptNameChanged(Adapter const& namer, Item const& item) {
  auto const names = keptBy_.find(&namer);
  if (names == keptBy_.end()) return false;
  auto const [begin, end] = names->second.equal_range(Adapter::Namer::of(namer, item));
  lookAgain(begin, end);
  names->second.erase(begin, end);
  if (!names->second.empty()) return true;
  keptBy_.erase(names);
  return false;
}

void Demuxer::keptNamesDel(Adapter& namer) {
  namer.keepsUprootedIs(false);
  auto const names = keptBy_.extract(&namer);
  if (names) lookAgain(names.mapped().begin(), names.mapped().end());
}

void Demuxer::handleWholeFlow(FlowOut& flow) {
  wholeFlows_ += !flow.isWhole();
  flow.isWholeIs(true);
}

void Demuxer::reportWhenSynchronized(Adapter& top) {
  synchronizing_.emplace_back(&top);
  if (outSm_) outSm_->handleOutput();
}

bool Demuxer::hasWork() const {
  return !uprooted_.empty() || !flows_.empty() || !synchronizing_.empty() || out_->owesAcknowledgement();
}

// A flow that is not done goes to the back, behind those of the members that it has just announced. What has left its
// owner waits for all the flows, for they may name it, and it stays at the peer then; what named it otherwise goes
// again in the flows that follow.
void Demuxer::flush() {
  if (busy_ || closed()) return;
  guarded([&] {
    if (out_->owesAcknowledgement() && out_->hasSufficientBuffer()) out_->doAcknowledge();
    for (;;) {
      while (!flows_.empty() && out_->hasSufficientBuffer()) {
        auto adapter = std::move(flows_.front());
        flows_.pop_front();
        auto const flow = adapter->flowOut();
        if (flow && adapter->handleAttrFlowOut(flow->attrId()) != 0) flows_.push_back(std::move(adapter));
      }
      if (!flows_.empty() || uprooted_.empty()) break;
      for (auto const& adapter : std::exchange(uprooted_, {})) adapter->handleUprooted();
    }
    if (wholeFlows_ > 0) return;
    for (auto const& top : std::exchange(synchronizing_, {})) {
      if (!top->nboAttrLogOut()) continue;
      out_->nextRecordIs({top->entityId(), syncModeRecord, false, sizeof(U32)},
                         [&] { out_->nextNumberIs<U32>(Adapter::synchronized); });
    }
  });
}

void Demuxer::awaitAcknowledgement(Adapter& adapter, Item const& item) {
  unacknowledged_.push_back({out_->records(), &adapter, item});
}

U32 Demuxer::handleInput(std::string_view bytes) {
  ByteConnection::In stream(bytes);
  U32 taken = 0;
  guarded([&] {
    while (!closed() && stream.rest().size() >= sizeof(U32)) {
      U32 const length = stream.nextU32();
      if (length > maxRecordSize) {
        throw AttrLogRecordException(
            format("a record of %u bytes is too long: none may have more than %u", length, maxRecordSize));
      }
      if (length > stream.rest().size()) break;
      handleRecord(stream.nextBytes(length));
      taken += sizeof length + length;
    }
    if (out_->pending().size() > maxBacklog) {
      throw AttrLogRecordException(format("the peer writes but does not read: more than the %u bytes that may wait "
                                          "for it wait to be sent",
                                          maxBacklog));
    }
  });
  in_->restIs({});
  if (outSm_ && hasWork()) outSm_->handleOutput();
  return taken;
}

String8 Demuxer::cutShort(std::string_view rest) const {
  U64 const record = received_ + 1;
  if (rest.size() < sizeof(U32)) {
    return format("the stream ends within the length of record %" PRIu64 ": %zu of its %zu bytes came", record,
                  rest.size(), sizeof(U32));
  }
  U32 const length = ByteConnection::In(rest).nextU32();
  return format("the stream ends within record %" PRIu64 ": %zu of its %u bytes came", record,
                rest.size() - sizeof length, length);
}

// What the record sets off here is later than the record, so the acknowledgement is due before it is applied.
void Demuxer::handleRecord(std::string_view record) {
  MsgHeader const header = in_->nextRecord(record);
  ++received_;
  if (header.entityId == connectionId) return handleConnectionRecord(header.attrId);

  if (header.entityId != receiver_.id) receiver_ = {header.entityId, adapter(header.entityId)};
  Adapter* const receiver = receiver_.adapter;
  if (!receiver || !receiver->isProxy()) out_->acknowledgementIs(received_);
  if (receiver) return receiver->handleAttrDeserialization(header.attrId, {}, in_->rest().size(), nullptr);
  handleLostEntity(header.entityId);
  mayHaveMissedIds_ = true;
}

void Demuxer::handleConnectionRecord(AttributeId kind) {
  switch (kind) {
    case orphanRecord: return handleOrphan();
    case releaseRecord: return handleRelease();
    case acknowledgementRecord: return handleAcknowledgement();
    case mountRequestRecord: return connection_->handleMountRequest(*in_);
    case mountAnswerRecord: return connection_->handleMountAnswer(*in_);
    default: throw AttrLogRecordException(format("there is no record of kind %d", kind));
  }
}

void Demuxer::handleOrphan() {
  std::optional<Place> place;
  Arrival arrival;
  try {
    readOrphan(*in_, arrival, place);
    if (!isUnused(arrival.ids)) throw AttrLogRecordException("an orphan's id is not new");
    if (!connection_->acceptsOrphans()) {
      throw AttrLogRecordException("an orphan has come from a peer that may not write");
    }
    if (in_->namesLostEntity()) return disown(arrival.ids);

    Entity::Ptr former;
    if (place && place->owner == connectionId) {
      former = connection_->formerTop(place->name);
    } else if (place) {
      if (Adapter* owner = adapter(place->owner)) return owner->handleOrphan(place->name, arrival);
      handleLostEntity(place->owner);
      return disown(arrival.ids);
    }
    if (unnamedOrphans_ == maxUnnamedOrphans) {
      throw AttrLogRecordException(
          format("the peer has sent too many orphans that nothing names: %u, as many as it may", maxUnnamedOrphans));
    }
    bool const reused = former && !adapterOf(*former) && canStandFor(*former, arrival);
    bind(*(reused ? former : construct(arrival)), arrival, Flags::proxy | Flags::readOnlyProxy, reused);
    // Until a record names it, only the bound keeps the peer from having this end hold such ones without end.
    adapter(arrival.ids[0])->unnamedOrphanIs(true);
    mostUnnamedOrphans_ = std::max(mostUnnamedOrphans_, ++unnamedOrphans_);
  } catch (...) {
    causeIs(orphanSubject(*this, arrival, place) + " is refused");
    throw;
  }
}

String8 nameForErrors(Entity const& entity) {
  String8 const name = entity.fullName();
  return name.empty() ? "a nameless " + String8(entity.fwkType()->fullName()) : name;
}

void Demuxer::handleAcknowledgement() {
  U64 const records = in_->nextU64();
  in_->requireEnd();
  if (records > out_->records()) throw AttrLogRecordException("the peer acknowledges more than it was sent");
  while (!unacknowledged_.empty() && unacknowledged_.front().record <= records) {
    Write const write = std::move(unacknowledged_.front());
    unacknowledged_.pop_front();
    write.adapter->handleAcknowledgement(write.item, records);
  }
}

} // namespace Kiv::NboAttrLog

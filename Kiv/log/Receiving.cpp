// A record that arrives for an entity: it is read and checked to its end, and only then applied.
#include <Kiv/log/Demuxer.h>
#include <Kiv/value/Fields.h>

#include <cinttypes>

namespace Kiv {

using namespace NboAttrLog;

struct Entity::KivNboAttrLogSa::Update {
  // Member by member, which is cheaper than clearing the whole as an aggregate's initialization does.
  Update(Item item, bool removal) : item(std::move(item)), removal(removal) {}

  Item item;
  bool removal;
  Any value = {};
  Arrival arrival = {};
  /// Of a string's piece.
  U32 size = 0;
  U32 offset = 0;
  std::string_view piece = {};
};

namespace {

/// A growing array takes memory for every slot below the index.
constexpr U64 maxArrayIndex = 1 << 20;

AttributeId magnitude(AttributeId id) { return id < 0 ? static_cast<AttributeId>(-static_cast<U32>(id)) : id; }

[[noreturn]] void throwPointsBackwards() { throw AttrLogRecordException("a member wrapper points backwards"); }

/// Moves on to where `left` bytes are left, if a wrapper has said so. Mostly none has, so it is small enough to inline.
void skipTo(In& in, std::optional<U32> left) {
  if (!left) return;
  if (*left > in.rest().size()) throwPointsBackwards();
  in.nextBytes(in.rest().size() - *left);
}

struct Wrapper {
  AttributeId id;
  std::optional<U32> idsAt; ///< How many bytes are left where the entity ids begin.
};

/// A wrapper offers several ids for one collection, and may hold fields that this end does not know.
Wrapper unwrap(Schema const& schema, In& in) {
  U32 const size = in.rest().size();
  U32 const length = in.nextU16();
  U32 const keyEnd = in.nextU16();
  if (length > size || keyEnd > size) throw AttrLogRecordException("a member wrapper points beyond its record");
  while (size - in.rest().size() < length) {
    auto const id = static_cast<AttributeId>(in.nextU32());
    LoggedAttr const* attr = schema.find(magnitude(id));
    if (!attr || !(attr->isKeyed() || attr->holdsMembers())) continue;
    skipTo(in, size - length);
    if (id > 0) in.nextU32();
    return {id, keyEnd != 0 ? std::optional(size - keyEnd) : std::nullopt};
  }
  throw AttrLogRecordException("a member wrapper names no collection of the entity");
}

void requireIndex(LoggedAttr const& attr, Any const& key) {
  if (attr.spec.shape == Shape::array && loadInteger(*attr.keyType, key.data()) > maxArrayIndex) {
    throwRangeException(format("the index of %s is too large", attr.spec.name));
  }
}

Any readKey(LoggedAttr const& attr, In& in) {
  Any key = in.nextChecked(*attr.keyType);
  requireIndex(attr, key);
  return key;
}

/// Unlike `==`, it holds for a NaN.
bool travelsAlike(KivType const& type, Any const& a, Any const& b) {
  if (a == b) return true;
  if (type.isCounted()) return false;
  ByteConnection::Out first;
  ByteConnection::Out second;
  first.nextValueIs(type, a.data());
  second.nextValueIs(type, b.data());
  return first.bytes() == second.bytes();
}

/// What the record `id` for `entity` is about, as the error that ends the session names it where the record is
/// refused: the attribute, or the kind of record. `attr` is the logged attribute, once it has been found.
String8 subject(Entity const& entity, AttributeId id, LoggedAttr const* attr, std::string_view record) {
  KivType const& type = *entity.fwkType();
  String8 const of = " of " + nameForErrors(entity);
  if (attr) return "a record for attribute " + String8(attr->spec.name) + of;
  if (magnitude(id) == memberWrapper) return "a member wrapper" + of;
  ByteConnection::In in(record);
  switch (id) {
    case markerRecord: {
      if (in.rest().size() < sizeof(U32)) return "a transaction marker" + of;
      auto const marked = static_cast<AttributeId>(in.nextU32());
      KivAttr const* const named = type.attrById(marked);
      return "a transaction marker for attribute " + (named ? String8(named->name()) : format("%d", marked)) + of;
    }
    case syncModeRecord: return "a record of the sync mode" + of;
    case resendRecord: return "a request to resend all" + of;
    default: return format("a record for attribute %d", id) + of;
  }
}

} // namespace

// Every record asks, so it is inlined.
inline In* Adapter::reverseLog() const { return out_ && out_->demuxer() ? out_->demuxer()->in().ptr() : nullptr; }

void Adapter::handleAttrDeserialization(AttributeId id, DeserializationOptions, U32 /*size*/,
                                        Kiv::Ptr<In> const& input) {
  In* const in = input ? input.ptr() : reverseLog();
  if (!in || !out_) return;
  if (!input && (active_ || is(Kiv_BitSet::readingIn))) throwInternalException("entity reactor is already active");

  Kiv::Ptr<Adapter> const alive = this;
  Entity::Ptr const entityAlive = kivNotifierEntity();
  struct Active {
    bool& active;
    bool before;
    ~Active() { active = before; }
  } const active{active_, std::exchange(active_, active_ || !input)};

  std::string_view const record = in->rest();
  LoggedAttr const* attr = nullptr;
  try {
    in->limitsHeldIs(holdsToLimits());
    Wrapper const wrapper = magnitude(id) == memberWrapper ? unwrap(schema_, *in) : Wrapper{id, std::nullopt};
    attr = schema_.find(magnitude(wrapper.id));
    if (!attr) return doBaseKivNboAttrLogSaMsg(id, *in, !input);
    if (!input) requireWritable(attr);

    Update update = read(*attr, wrapper.id < 0, *in, wrapper.idsAt);
    if (in->namesLostEntity()) {
      streamDemuxer()->disown(update.arrival.ids);
      return askAgain();
    }
    if (input) return handleChange(update.item);
    if (attr->kind != LoggedAttr::text || joinPiece(update)) apply(update);
  } catch (...) {
    // The exception goes on as it is; the session that it ends says what was refused.
    if (!input && in->demuxer()) in->demuxer()->causeIs(subject(*entityAlive, id, attr, record) + " is refused");
    throw;
  }
}

// A handler, or a notifiee's `onNotificationException`, raised once the change had been made: the change stands, so the
// record was not refused.
void Adapter::handleRaiseAfterChange(Item const& item) const {
  Demuxer* const demuxer = streamDemuxer();
  Entity::Ptr const self = kivNotifierEntity();
  if (!demuxer || !self) return;
  demuxer->causeIs("a handler of attribute " + String8(item.attr->spec.name) + " of " + nameForErrors(*self) +
                   " raised");
}

void Adapter::requireWritableAttr(LoggedAttr const* attr) const {
  if (attr && readOnlyRemoteOk(*attr)) return;
  throwInternalException("write-update from readonly proxy: " + entity().fullName() + " peerName: " + out_->peerName());
}

void Adapter::doBaseKivNboAttrLogSaMsg(AttributeId id, In& in, bool apply) {
  if (id == markerRecord) {
    auto const attr = static_cast<AttributeId>(in.nextU32());
    U32 const type = in.nextU32();
    U32 const extra = in.nextU32();
    in.requireEnd();
    if (type > endTransaction) throwRangeException("AttrTransactionType");
    if (apply) handleAttrTransaction(attr, AttrTransactionType{type}, extra);
  } else if (id == syncModeRecord) {
    SyncMode const mode = SyncModeInstance(in.nextU32());
    in.requireEnd();
    if (apply) syncModeIs(mode);
  } else if (id == resendRecord) {
    in.requireEnd();
    doThis();
  } else if (id <= 0 || !entity().fwkType()->attrById(id)) {
    throw AttrLogRecordException(format("%s has no attribute %d", entity().fwkType()->spec().name, id));
  }
  // What is left is an attribute that each process keeps for itself.
}

// Every record for an attribute passes here, from its only caller.
[[gnu::always_inline]] inline Adapter::Update Adapter::read(LoggedAttr const& attr, bool removal, In& in,
                                                            std::optional<U32> idsAt) {
  Update update{{&attr, {}}, removal};
  Any& key = update.item.key;
  if (removal) {
    if (!attr.isKeyed() && !attr.holdsMembers())
      throw AttrLogRecordException(attr.spec.name + String8(" has no members"));
    if (attr.isKeyed()) {
      auto const withoutLimits = withoutLimitsForRemovalKey(in);
      key = readKey(attr, in);
    }
    skipTo(in, idsAt);
  } else if (attr.kind == LoggedAttr::text) {
    if (!in.rest().empty()) {
      update.size = in.nextU32();
      update.offset = in.nextU32();
      update.piece = in.nextBytes(in.rest().size());
    }
  } else if (attr.kind == LoggedAttr::children) {
    Arrival& arrival = update.arrival;
    arrival = {&attr.type, attr.spec.parameters, in.nextValues(attr.spec.parameters, In::unknownEnumForEntity()), {}};
    if (attr.isKeyed()) key = arrival.values[attr.keyParameter];
    requireIndex(attr, key);
    skipTo(in, idsAt);
    arrival.ids.resize(1 + Schema::of(attr.type).builtChildCount());
    for (EntityId& id : arrival.ids) id = in.nextEntityId();
  } else if (attr.spec.shape == Shape::set) {
    if (attr.kind == LoggedAttr::adopted) {
      key = readKey(attr, in);
      skipTo(in, idsAt);
      in.nextBytes(2); // Reserved.
    }
    auto const target = in.nextEntity(attr.type);
    if (!in.namesLostEntity() && (!target || (key && key.as<Name>() != target->name()))) {
      throw AttrLogEntityException(format("a member of %s is missing, or has another name", attr.spec.name));
    }
    if (target) key = Any::of(target->name());
    update.value = Any::of(target);
  } else {
    if (attr.isKeyed()) key = readKey(attr, in);
    update.value = in.nextAny(attr.type);
    skipTo(in, idsAt);
  }
  in.requireEnd();
  return update;
}

// Tells whether the string is whole.
bool Adapter::joinPiece(Update& update) {
  U32 const slot = update.item.attr->slot;
  bool const continues = flowIn_ && flowIn_->texts.contains(slot);
  if (!continues && update.offset == 0 && update.piece.size() == update.size) {
    update.value = Any::of(String8(update.piece));
    return true;
  }

  if (!continues) {
    // The claim is counted before any room is taken, so a peer cannot make this end hold more than the bound.
    Demuxer& demuxer = *streamDemuxer();
    if (update.size > maxTextsInPieces - demuxer.textsClaimed()) {
      throw AttrLogRecordException(format("the strings on their way in pieces would claim %" PRIu64
                                          " bytes together, more than the %u that they may",
                                          demuxer.textsClaimed() + update.size, maxTextsInPieces));
    }
    flowIn().texts.try_emplace(slot, FlowIn::PartialText{update.size, {}, demuxer.claimText(update.size)});
  }
  auto& [size, bytes, claim] = flowIn_->texts.find(slot)->second;
  if (update.size != size || update.offset != bytes.size() || update.piece.size() > size - bytes.size()) {
    throw AttrLogRecordException(format("a piece of %s does not fit the others", update.item.attr->spec.name));
  }
  // The room grows toward the claim, never past it.
  if (std::size_t const needed = bytes.size() + update.piece.size(); needed > bytes.capacity()) {
    std::string grown;
    grown.reserve(std::min<std::size_t>(size, std::max(needed, 2 * bytes.capacity())));
    grown.append(bytes);
    bytes.swap(grown);
  }
  bytes.append(update.piece);
  if (bytes.size() < size) return false;
  update.value = Any::of(String8(bytes));
  flowIn_->texts.erase(slot);
  if (flowIn_->empty()) flowIn_.reset();
  return true;
}

bool Adapter::isPending(Item const& item) const {
  if ((flow_ && flow_->isDirty(item)) || (!unacknowledged_.empty() && unacknowledged_.contains(item))) return true;
  if (waits_.empty()) return false;
  auto const wait = waits_.find(item);
  return wait != waits_.end() && wait->second->holdsBack();
}

// A write that waits for a copy to be found again has left the flow, and waits to be sent all the same.
void Adapter::forEachWaitingWrite(std::function<void(Item const&)> const& visit) const {
  if (!isProxy()) return;
  if (flow_) flow_->forEachDirty(visit);
  for (auto const& [item, wait] : waits_) {
    if (wait->holdsBack()) visit(item);
  }
}

void Adapter::handleAcknowledgement(Item const& item, U64 records) {
  auto const found = unacknowledged_.find(item);
  if (found != unacknowledged_.end() && found->second <= records) unacknowledged_.erase(found);
}

// Every record for an attribute that is applied passes here, from its only caller.
[[gnu::always_inline]] inline void Adapter::apply(Update const& update) {
  Item const& item = update.item;
  LoggedAttr const& attr = *item.attr;
  if (isOverridden(item)) return streamDemuxer()->disown(update.arrival.ids);
  forgetProgress(item);

  if (update.removal) {
    applyRemoval(item);
    if (attr.metadata && isProxy()) noteQueueRemoval(item);
  } else if (attr.kind == LoggedAttr::children) {
    applyChild(item, update.arrival);
  } else if (attr.kind == LoggedAttr::adopted) {
    applyAdoption(item, *adapterOf(update.value.as<Entity::Ptr>().ptr()));
  } else if (attr.metadata) {
    applyQueueValue(item, update.value);
  } else {
    applyValue(item, update.value);
  }
  if (attr.metadata && !isProxy()) defer({attr.metadata, {}});
}

// A setter or a deleter that has been overridden may do something else than it was told. The peer must learn of that.
void Adapter::applyValue(Item const& item, Any const& value) {
  LoggedAttr const& attr = *item.attr;
  Entity& self = entity();
  {
    Applying const applying(*this, item);
    // The peer's flag keeps nothing alive that it has had made here. A read-only mirror's own word stays here, so the
    // source's flag that comes again unchanged, after a reconnect or from a source made anew, tells nothing new.
    applying.make([&] {
      if (&attr.attr == &PtrInterface::KivAttrs::isNondestructing) {
        bool const flag = value.as<bool>();
        bool const repeated = is(Kiv_BitSet::readOnlyProxy) && flag == self.kivCopiedNondestructing();
        if (!repeated) self.kivCopiedNondestructingIs(flag);
      } else {
        attr.set(self, item.key, value);
      }
    });
  }
  if (is(Kiv_BitSet::readOnlyProxy) || &attr == attr.metadata) return;
  Any const held = attr.get(self, item.key);
  if (!travelsAlike(attr.type, held, value)) return defer(item);
  // The peer's entry that names an entity goes again as one of this end's own does, once the entity goes where the peer
  // cannot follow it. One that goes back is noted as it is sent.
  bool const names = attr.type.isCounted() || (item.key && attr.keyType->isCounted());
  if (names && !isProxy()) handleNamed(item, held);
}

void Adapter::applyRemoval(Item const& item) {
  if (!out_) return;
  Entity& self = entity();
  {
    Applying const applying(*this, item);
    applying.make([&] { item.attr->del(self, item.key); });
  }
  bool const staysAnyway = item.attr->spec.shape == Shape::array && item.attr->type.isValue();
  if (!is(Kiv_BitSet::readOnlyProxy) && !staysAnyway && item.attr->has(self, item.key)) defer(item);
}

// The source's word goes for the whole entity.
void Adapter::askAgain() {
  if (!out_) return;
  isProxy() ? out_->nextRecordIs({id_, resendRecord}, [] {}) : doThis();
}

} // namespace Kiv

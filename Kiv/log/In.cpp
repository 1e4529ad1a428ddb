// Reading headers, ids and values, none of which is trusted.
#include <Kiv/log/Demuxer.h>
#include <Kiv/value/Fields.h>

#include <cinttypes>

namespace Kiv::NboAttrLog {

MsgHeader In::nextRecordByField(std::string_view record) {
  restIs(record);
  // The braces matter: they evaluate the reads from left to right, which is the order of the
  // fields in the record. Function arguments would give no such order.
  MsgHeader const header{nextEntityId(), static_cast<AttributeId>(nextU32()), nextbool(), nextU32(), nextU32(),
                         nextbool()};
  dropTransactionTokens(TransactToken{nextU8()});
  return header;
}

void In::throwNoTransactionTokens() { throw AttrLogRecordException("a record lacks its transaction tokens"); }

void In::throwTooLong() const {
  std::size_t const extra = rest().size();
  throw AttrLogRecordException(format("a record has %zu byte%s too many", extra, extra == 1 ? "" : "s"));
}

std::optional<std::string_view> In::nextSection(PayloadSection section) {
  // Nothing is consumed when another section comes next, so the caller can go on to try that one.
  if (rest().empty() || PayloadSection(rest().front()) != section) return std::nullopt;
  nextU8();
  U32 const size = nextU32();
  // The claimed size is compared before any byte is taken: a claim of 10 with 6 left raises.
  if (size > rest().size()) {
    throw AttrLogRecordException(format("its section %d claims %u bytes, and the record holds %zu more",
                                        static_cast<int>(section), size, rest().size()));
  }
  return nextBytes(size);
}

EntityId In::nextEntityId() { return entityIdOf(nextU64()); }

void In::throwNoEntityId(EntityId id) { throw AttrLogRecordException(format("%" PRIu64 " is no entity id", id)); }

Entity::Ptr In::nextEntity(KivType const& type) {
  EntityId const id = nextEntityId();
  if (id == 0) return nullptr;
  Adapter* adapter = required(Kiv::Ptr<Demuxer>(demuxer_), "the connection")->adapter(id);
  if (!adapter) {
    // Null is also what id 0 gives, so only `namesLostEntity_` tells the two apart. The reader
    // goes on through the record and must ask for the flag before applying it.
    demuxer_->handleLostEntity(id);
    namesLostEntity_ = true;
    return nullptr;
  }
  Entity* entity = adapter->kivNotifierEntity();
  if (!entity->fwkType()->isA(&type)) throw AttrLogEntityException("Entity is the wrong type");
  // Comes after the type check, so a reference of the wrong type leaves the orphan unnamed.
  if (adapter->unnamedOrphan()) demuxer_->unnamedOrphanDel(*adapter);
  return entity;
}

Any In::nextOtherAny(KivType const& type, UnknownEnum unknownEnum) {
  // A counted type travels as an entity id, not as a value, so it leaves before the default value
  // is made.
  if (type.isCounted()) return Any::of(nextEntity(type));
  Any value = type.defaultValue();
  nextValue(type, value.data());
  // A wrapper's limits are those of the one number that the attribute holds.
  if (type.spec().wrapper && limitsHeld()) checkLimits(type, value.data());
  if (!type.isEnumType()) return value;

  auto const number = static_cast<U32>(loadInteger(type, value.data()));
  // The result is dropped, as the call serves only to refuse the number. Under `counted` an
  // unknown number is kept as it came, and only the session's count goes up.
  if (unknownEnum == UnknownEnum::refused) enumerator(type, number);
  if (!type.attrById(static_cast<AttributeId>(number)) && demuxer_) demuxer_->unknownEnumsInc(1);
  return value;
}

Any In::nextChecked(KivType const& type, UnknownEnum unknownEnum) {
  Any value = nextAny(type, unknownEnum);
  // Holds every type to its limits here, where `nextAny` by itself does so only for some.
  if (limitsHeld()) checkLimits(type, value.data());
  return value;
}

std::vector<Any> In::nextValues(std::span<Parameter const> parameters, UnknownEnum unknownEnum) {
  std::vector<Any> values;
  // If a read raises, the values read so far are lost with the local vector. A caller that needs
  // them passes its own to the overload below.
  nextValues(parameters, unknownEnum, values);
  return values;
}

void In::nextValues(std::span<Parameter const> parameters, UnknownEnum unknownEnum, std::vector<Any>& values) {
  values.reserve(values.size() + parameters.size());
  // Values carry no names, so they must be read in the order of the parameters.
  for (Parameter const& parameter : parameters) values.push_back(nextChecked(*parameter.type(), unknownEnum));
}

} // namespace Kiv::NboAttrLog

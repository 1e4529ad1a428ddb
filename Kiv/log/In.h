// The input of an attribute log: the payload of the record that is being received.
#pragma once

#include <Kiv/log/Record.h>
#include <Kiv/value/Wire.h>

#include <optional>

namespace Kiv::NboAttrLog {

class Demuxer;

/// Nothing can be read beyond the record.
class In : public PtrInterface, public ByteConnection::In {
public:
  /// What becomes of a number that is no enumerator, outside a value type.
  enum class UnknownEnum { counted, refused };

  // Which limits apply to what is read, decided in Limits.cpp with the rest.

  /// Whether a record is held to the limits until its reader knows what it is for.
  static bool holdsRecordToLimits();
  /// What becomes of a number that is no enumerator in a record for an entity: in a key, a value, or the constructor
  /// values of a child.
  static UnknownEnum unknownEnumForEntity();
  /// The same in the constructor values of an entity that arrives alone: an orphan, or one that `KivType::newEntity`
  /// makes.
  static UnknownEnum unknownEnumForEntityAlone();

  explicit In(Demuxer& demuxer) : demuxer_(&demuxer), holdsRecordsToLimits_(holdsRecordToLimits()) {}

  /// Null once the connection has ended.
  Demuxer* demuxer() const { return demuxer_; }
  void close() { demuxer_ = nullptr; }

  /// Goes to the payload of a record, which is given without its length. Every record comes this way, so it is inline.
  MsgHeader nextRecord(std::string_view record) {
    namesLostEntity_ = false;
    limitsHeldIs(holdsRecordsToLimits_);
    if (record.size() < sizeof(RecordHead)) return nextRecordByField(record);
    // The whole header is there, so it is taken at once; only the id can be wrong.
    RecordHead head;
    std::memcpy(&head, record.data(), sizeof head);
    restIs(record.substr(sizeof head));
    MsgHeader const header{entityIdOf(ByteConnection::networkOrder(head.entityId)),
                           static_cast<AttributeId>(ByteConnection::networkOrder(head.attrId)),
                           head.variableSize != 0,
                           ByteConnection::networkOrder(head.fixedSize),
                           ByteConnection::networkOrder(head.subCode),
                           head.last != 0};
    dropTransactionTokens(head.token);
    return header;
  }
  /// Raises unless all has been read.
  void requireEnd() const {
    if (!rest().empty()) throwTooLong();
  }
  /// Gives the bytes of a section of the payload, if that section comes next.
  std::optional<std::string_view> nextSection(PayloadSection section);

  EntityId nextEntityId();
  /// Null for 0, and for an entity that this end has lost.
  Entity::Ptr nextEntity(KivType const& type);
  /// Whether the record has named an entity that this end has lost. It must not be applied then.
  bool namesLostEntity() const { return namesLostEntity_; }

  /// A value or a reference. A wrapper is held to its limits; the fields of another value only where its type is
  /// checked, or where they hold a value in their turn. Where the reader of the record has let go of the limits, only
  /// a checked type is held to them.
  Any nextAny(KivType const& type, UnknownEnum unknownEnum = unknownEnumForEntity()) {
    // Most values are plain numbers, which are no wrapper and name no enumerator: they are read inline.
    if (!type.isNumber() || type.isEnumType()) return nextOtherAny(type, unknownEnum);
    Any value = Any::zero(*type.spec().ops);
    nextValue(type, value.data());
    return value;
  }
  /// The same for a key or a constructor value, which is held to its limits too.
  Any nextChecked(KivType const& type, UnknownEnum unknownEnum = unknownEnumForEntity());
  std::vector<Any> nextValues(std::span<Parameter const> parameters, UnknownEnum unknownEnum);
  /// The same, added to `values`, which holds those that have been read where it raises.
  void nextValues(std::span<Parameter const> parameters, UnknownEnum unknownEnum, std::vector<Any>& values);

private:
  /// `nextAny` for all but a plain number.
  Any nextOtherAny(KivType const& type, UnknownEnum unknownEnum);
  /// Reading a header that breaks off field by field finds where it does.
  MsgHeader nextRecordByField(std::string_view record);
  /// The payload stands between the tokens.
  void dropTransactionTokens(TransactToken first) {
    if (first != TransactToken::begin || rest().empty() || TransactToken(rest().back()) != TransactToken::commit) {
      throwNoTransactionTokens();
    }
    restIs(rest().substr(0, rest().size() - 1));
  }
  [[noreturn]] static void throwNoTransactionTokens();
  [[noreturn]] void throwTooLong() const;
  [[noreturn]] static void throwNoEntityId(EntityId id);
  /// Checks an id as it has come, and turns it into this end's.
  static EntityId entityIdOf(EntityId id) {
    if (id <= connectionId) return id;
    if (id % 2 == 0 || id >> serialShift == 0) throwNoEntityId(id);
    return id ^ chosenByPeer;
  }

  Demuxer* demuxer_;
  /// The answer of `holdsRecordToLimits`, which is the same for every record of a session.
  bool holdsRecordsToLimits_;
  bool namesLostEntity_ = false;
};

} // namespace Kiv::NboAttrLog

// The frame and the vocabulary of the attribute log's records. docs/attribute-log.md gives the whole format.
#pragma once

#include <Kiv/object/Entity.h>

namespace Kiv {

/// Names an entity on one connection; 0 is null.
///
/// Bit 0 is set in every id. Bit 1 tells that the other end chose it, so it is turned over on arrival and the two ends
/// never clash. The rest is a serial number, which is never used again.
using EntityId = U64;

/// A record cannot be written or makes no sense.
class AttrLogRecordException : public Exception {
  using Exception::Exception;
};

/// A record names an entity that cannot stand there.
class AttrLogEntityException : public Exception {
  using Exception::Exception;
};

/// A read-only mirror has been changed.
class ReadOnlyException : public Exception {
  using Exception::Exception;
};

/// An entity cannot be named on an output, because it lies in no tree that the peer has mounted.
class EntityIdUnavailableException : public Exception {
public:
  explicit EntityIdUnavailableException(Entity const& entity)
      : Exception("'" + entity.name() + "' has no id on this attribute log"), entity_(&entity) {}

  Entity const& entity() const { return *entity_; }

private:
  Entity::PtrConst entity_;
};

namespace NboAttrLog {

using Adapter = Entity::KivNboAttrLogSa;

/// Stands in the header of a record that is about no entity.
inline constexpr EntityId connectionId = 1;
inline constexpr EntityId chosenByPeer = 0x2;
inline constexpr U32 serialShift = 2;
/// Each end flips `chosenByPeer` in the ids that it reads; this gives an id that it has read as the peer sent it, the
/// form in which a text that tells of the peer's record names it.
inline constexpr EntityId peersIdOf(EntityId id) { return id <= connectionId ? id : id ^ chosenByPeer; }

/// What stands in a header in place of an attribute's id.
enum RecordKind : AttributeId {
  // About an entity.
  syncModeRecord = 135,
  markerRecord = 137,
  resendRecord = 138,
  memberWrapper = 144,
  // About the connection.
  orphanRecord = 136,
  mountRequestRecord = 139,
  mountAnswerRecord = 140,
  acknowledgementRecord = 141,
  releaseRecord = 142,
};

inline constexpr U32 announcementCode = 151;

struct MsgHeader {
  EntityId entityId;
  AttributeId attrId;
  bool variableSize = true;
  U32 fixedSize = 0;
  U32 subCode = 0;
  bool last = false;
};

enum class TransactToken : U8 { begin = 1, commit = 3 };

/// The fixed part of a record's header, after its length, as it stands on the wire: in network byte order.
struct [[gnu::packed]] RecordHead {
  U64 entityId;
  U32 attrId;
  U8 variableSize;
  U32 fixedSize;
  U32 subCode;
  U8 last;
  TransactToken token;
};
static_assert(sizeof(RecordHead) == 23);

/// The parts of an orphan record.
enum class PayloadSection : U8 { typeNames = 1, place = 2, constructorValues = 3, entityIds = 4 };

/// No record is longer. Only the strings of an entity's single attributes are cut into pieces.
inline constexpr U32 maxRecordSize = 16 << 20;

} // namespace NboAttrLog

} // namespace Kiv

// The output of an attribute log: whole records, in a buffer that tells when it is full.
#pragma once

#include <Kiv/log/Record.h>
#include <Kiv/value/Wire.h>

namespace Kiv::NboAttrLog {

class Demuxer;
class In;

/// Carries an output's bytes away.
class OutSm : public PtrInterface {
public:
  /// -1 if there is none.
  virtual int descriptor() const = 0;
  /// There are bytes to take, or flows to flush.
  virtual void handleOutput() = 0;
};

/// It never refuses a record and never waits. Writers ask `hasSufficientBuffer` first, and remember what they hold
/// back.
class Out : public PtrInterface, public ByteConnection::Out {
public:
  Out(Demuxer& demuxer, String8 peerName, U32 bufferSize);

  /// These are null, and the descriptor is -1, once the connection has ended.
  Demuxer* demuxer() const { return demuxer_; }
  Kiv::Ptr<In> reverseLog() const;
  int descriptor() const { return outSm_ ? outSm_->descriptor() : -1; }
  String8 peerName() const { return peerName_; }

  U32 bufferSize() const { return bufferSize_; }
  U32 room() const { return pending().size() < bufferSize_ ? bufferSize_ - pending().size() : 0; }
  /// The size of a string's pieces.
  U32 maxMessageSize() const { return bufferSize_ / 8; }
  bool hasSufficientBuffer() const { return room() >= maxMessageSize(); }

  /// Writes one record, whose payload `write()` appends. If that raises, nothing is left of the record.
  void nextRecordIs(MsgHeader const& header, auto write) {
    nextHeaderIs(header);
    try {
      write();
      commit();
    } catch (...) {
      bytes().resize(committed_);
      throw;
    }
    if (pending().size() >= wakeAt_ && outSm_) outSm_->handleOutput();
  }
  /// Writes a record whose payload is one number of `type` (a boolean, an integer, a real or an enumeration) at
  /// `value`: the bytes that `nextRecordIs` would write for it, framed and committed at once. Most changes are such
  /// records, and this spares them a call for each part.
  void nextNumberRecordIs(MsgHeader const& header, KivType const& type, void const* value) {
    ByteConnection::byWidth(type, [&](auto number) {
      std::memcpy(&number, value, sizeof number);
      nextWholeRecordIs(header, ByteConnection::networkOrder(number));
    });
  }
  /// Writes one length-framed section of a payload.
  void nextSectionIs(PayloadSection section, auto write) {
    nextNumberIs(static_cast<U8>(section));
    U32 const start = bytes().size();
    nextNumberIs<U32>(0);
    write();
    lengthIs(start);
  }
  /// A value as `onTheWire` gives it.
  void nextAnyIs(KivType const& type, Any const& value) {
    type.isCounted() ? nextNumberIs(value.as<EntityId>()) : nextValueIs(type, value.data());
  }
  /// How many records have been written.
  U64 records() const { return records_; }

  /// The peer is told that this many of its records have been taken in, before it is told anything else.
  void acknowledgementIs(U64 records) { acknowledgement_ = records; }
  bool owesAcknowledgement() const { return acknowledgement_ != 0; }
  void doAcknowledge();

  // For the `OutSm`.
  void outSmIs(OutSm* outSm) { outSm_ = outSm; }
  std::string_view pending() const { return {bytes().data() + sent_, committed_ - sent_}; }
  void sentInc(U32 count);
  /// It is not told of further records until this many bytes are pending.
  void wakeAtIs(U32 pending) { wakeAt_ = pending; }
  void close();

private:
  /// A record as it stands on the wire, whose payload is `Payload`, in network byte order.
  template <class Payload>
  struct [[gnu::packed]] WholeRecord {
    U32 length;
    RecordHead head;
    Payload payload;
    TransactToken commit;
  };
  template <class Payload>
  void nextWholeRecordIs(MsgHeader const& header, Payload payload) {
    KIV_INVARIANT(bytes().size() == committed_);
    if (owesAcknowledgement()) doAcknowledge();
    WholeRecord<Payload> const record{
        .length = ByteConnection::networkOrder<U32>(sizeof record - sizeof(U32)),
        .head = headOf(header),
        .payload = payload,
        .commit = TransactToken::commit,
    };
    bytes().append(reinterpret_cast<char const*>(&record), sizeof record);
    committed_ = bytes().size();
    ++records_;
    if (pending().size() >= wakeAt_ && outSm_) outSm_->handleOutput();
  }
  /// The header as it stands on the wire, which begins the payload.
  static RecordHead headOf(MsgHeader const& header) {
    using ByteConnection::networkOrder;
    return {
        .entityId = networkOrder(header.entityId),
        .attrId = networkOrder<U32>(header.attrId),
        .variableSize = header.variableSize,
        .fixedSize = networkOrder(header.fixedSize),
        .subCode = networkOrder(header.subCode),
        .last = header.last,
        .token = TransactToken::begin,
    };
  }
  void nextHeaderIs(MsgHeader const& header);
  void commit();
  /// Fills in the length word at `position` with the count of the bytes that follow it.
  void lengthIs(U32 position);

  Demuxer* demuxer_;
  OutSm* outSm_ = nullptr;
  String8 peerName_;
  U32 bufferSize_;
  U32 sent_ = 0;
  U32 committed_ = 0;
  U32 wakeAt_ = 0;
  U64 records_ = 0;
  U64 acknowledgement_ = 0;
};

} // namespace Kiv::NboAttrLog

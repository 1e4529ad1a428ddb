// Framing records, and giving back the buffer's room.
#include <Kiv/log/Demuxer.h>

namespace Kiv::NboAttrLog {

using ByteConnection::networkOrder;

namespace {

// An eighth of the buffer is the size of a string's piece, so the smallest buffer still allows
// pieces of 8 bytes.
constexpr U32 minBufferSize = 64;

struct [[gnu::packed]] RecordStart {
  U32 length;
  RecordHead head;
};

} // namespace

Out::Out(Demuxer& demuxer, String8 peerName, U32 bufferSize)
    : demuxer_(&demuxer), peerName_(std::move(peerName)), bufferSize_(bufferSize) {
  if (bufferSize < minBufferSize || bufferSize > maxRecordSize) {
    throwRangeException(format("an output buffer must have %u to %u bytes", minBufferSize, maxRecordSize));
  }
}

Ptr<In> Out::reverseLog() const { return demuxer_ ? demuxer_->in() : nullptr; }

void Out::nextHeaderIs(MsgHeader const& header) {
  KIV_INVARIANT(bytes().size() == committed_);
  // An acknowledgement is a record of its own, so it must be complete before this header begins.
  if (owesAcknowledgement()) doAcknowledge();
  RecordStart const start{.length = 0, .head = headOf(header)};
  bytes().append(reinterpret_cast<char const*>(&start), sizeof start);
}

void Out::commit() {
  bytes().push_back(static_cast<char>(TransactToken::commit));
  // Checked while `committed_` still marks the start of the record, so nextRecordIs can cut the
  // buffer back to it.
  if (bytes().size() - committed_ > maxRecordSize) {
    throw AttrLogRecordException(format("a record of %zu bytes is too long", bytes().size() - committed_));
  }
  lengthIs(committed_);
  committed_ = bytes().size();
  ++records_;
}

void Out::lengthIs(U32 position) {
  // The length word does not count itself: a record from 100 to 130 gets 26.
  U32 const length = networkOrder<U32>(bytes().size() - position - sizeof(U32));
  std::memcpy(&bytes()[position], &length, sizeof length);
}

void Out::doAcknowledge() {
  // Cleared before the record is written, as nextHeaderIs would otherwise call back here without
  // end.
  U64 const records = std::exchange(acknowledgement_, 0);
  nextRecordIs({connectionId, acknowledgementRecord}, [&] { nextNumberIs(records); });
}

void Out::sentInc(U32 count) {
  sent_ += count;
  // What is left moves to the front once that costs no more than it took to send the rest.
  if (sent_ < pending().size()) return;
  bytes().erase(0, sent_);
  // Both offsets count from the buffer's front. With 1000 bytes committed and 600 sent, 400 stay
  // and `committed_` becomes 400.
  committed_ -= std::exchange(sent_, 0);
}

void Out::close() {
  demuxer_ = nullptr;
  outSm_ = nullptr;
}

} // namespace Kiv::NboAttrLog

// The far end of a connection played by hand, byte by byte, as a peer that checks nothing, or means harm, might play
// it.
#pragma once

#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Support {

/// A record as it was framed.
struct Record {
  U64 entityId;
  S32 attrId;
  U8 sizeFlag;
  U32 fixedSize;
  U32 subCode;
  U8 last;
  std::string payload;
};

/// Reads big-endian fields.
class Fields {
public:
  explicit Fields(std::string_view bytes) : rest_(bytes) {}

  template <class T>
  T next() {
    if (rest_.size() < sizeof(T)) throw std::out_of_range("the record ends early");
    T number = 0;
    for (U32 i = 0; i < sizeof(T); ++i) number = T(number << 8 | U8(rest_[i]));
    rest_.remove_prefix(sizeof(T));
    return number;
  }
  std::string text() {
    U32 const size = next<U32>();
    std::string text(rest_.substr(0, size));
    rest_.remove_prefix(text.size());
    return text;
  }
  bool done() const { return rest_.empty(); }

private:
  std::string_view rest_;
};

/// A whole record with its length, its header and its tokens, about the entity that the receiver knows by `entityId`.
std::string frame(U64 entityId, S32 attrId, std::string const& payload, U32 subCode = 0);
std::string number(U32 value);
std::string number64(U64 value);
/// A string as it goes: its length, and its bytes.
std::string text(std::string const& text);
/// An orphan record for an entity of `type` that has no built children, made with the constructor values `values` in
/// their wire form, under the id `id` as the sender chose it, bound for `place` (the owner's id and a name), if any.
std::string orphan(std::string const& type, std::string const& values, U64 id, std::string const& place = {});

/// The peer of a connection, played by hand.
class RawPeer {
public:
  /// The connection offers nothing.
  RawPeer();
  /// The connection offers `top` as "tree", and the peer asks for it.
  explicit RawPeer(Kiv::Entity::Ptr const& top, Access access = Access::readOnly);

  /// All that has been written since the last call.
  std::vector<Record> records();
  /// The id of the tree's top, from the answer to the mount.
  static U64 topId(std::vector<Record> const& records);

  /// Sends a record about the entity that this end knows by `entityId`, and waits until the connection has ended.
  void sendRefused(U64 entityId, S32 attrId, std::string const& payload, U32 subCode = 0);
  /// The same for a record that is taken in, once `arrived`.
  void sendAccepted(U64 entityId, S32 attrId, std::string const& payload, U32 subCode, std::function<bool()> arrived);
  /// Sends bytes as they are, and waits until the connection has ended.
  void sendBytesRefused(std::string const& bytes);
  /// Sends bytes as they are, serving the connection until all have gone; tells whether they have.
  bool sendBytes(std::string_view bytes);
  /// Ends the stream from the peer's side.
  void hangUp();

  Connection& connection() const { return *connection_; }

private:
  void send(U64 entityId, S32 attrId, std::string const& payload, U32 subCode);

  Kiv::OwnedFd socket_;
  Kiv::Ptr<Connection> connection_;
  std::string bytes_;
};

} // namespace Support

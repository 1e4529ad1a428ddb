// The far end of a connection played by hand.
#include <tests/support/RawPeer.h>

#include <Kiv/Kiv.h>

#include <sys/socket.h>

#include <cerrno>

namespace Support {

using namespace Kiv;

// Builds records by hand and exchanges them over a plain socket with a real Connection in the same
// process. A frame is a four-byte length and a body of 24 bytes plus the payload, so an empty
// payload gives 28 bytes in all; records() takes the same layout apart. Since both ends live here,
// waiting goes through eventually, which runs the event loop that serves the connection. What has
// been read gathers in bytes_ until it makes whole records.
std::string frame(U64 entityId, S32 attrId, std::string const& payload, U32 subCode) {
  std::string body;
  for (int shift = 56; shift >= 0; shift -= 8) body += char(entityId >> shift);
  for (int shift = 24; shift >= 0; shift -= 8) body += char(U32(attrId) >> shift);
  body += std::string("\x01\0\0\0\0", 5);
  for (int shift = 24; shift >= 0; shift -= 8) body += char(subCode >> shift);
  body += std::string("\0\x01", 2) + payload + "\x03";
  return number(body.size()) + body;
}

std::string number(U32 value) { return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)}; }
std::string number64(U64 value) { return number(value >> 32) + number(U32(value)); }
std::string text(std::string const& text) { return number(text.size()) + text; }

std::string orphan(std::string const& type, std::string const& values, U64 id, std::string const& place) {
  using Section = NboAttrLog::PayloadSection;
  auto const section = [](Section tag, std::string const& bytes) { return char(tag) + number(bytes.size()) + bytes; };
  // Without a place the whole section is left out, rather than sent with length zero.
  std::string const placed = place.empty() ? std::string() : section(Section::place, place);
  return frame(NboAttrLog::connectionId, NboAttrLog::orphanRecord,
               section(Section::typeNames, text(type)) + placed + section(Section::constructorValues, values) +
                   section(Section::entityIds, number64(id)));
}

RawPeer::RawPeer() {
  auto sockets = socketPair();
  socket_ = std::move(sockets[1]);
  connection_ = make<Connection>("raw", std::move(sockets[0]));
  connection_->endCallbackIs([] {}); // Tests read its error.
}

RawPeer::RawPeer(Entity::Ptr const& top, Access access) {
  auto sockets = socketPair();
  socket_ = std::move(sockets[1]);
  connection_ = make<Connection>("raw", std::move(sockets[0]));
  connection_->offerIs("tree", top, access);
  // The payload ends in one byte, 1 for writable access and 0 otherwise.
  std::string const request = frame(1, 139, text("tree") + char(access == Access::writable));
  ::send(socket_.get(), request.data(), request.size(), 0);
}

std::vector<Record> RawPeer::records() {
  // Drains the socket without blocking, and is content once the connection is idle and at least
  // one byte is held. A call when nothing is due therefore waits until eventually gives up, and
  // fails the test.
  auto const pull = [&] {
    char chunk[4096];
    for (ssize_t got; (got = ::recv(socket_.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) bytes_.append(chunk, got);
    return connection_->idle() && !bytes_.empty();
  };
  EXPECT_TRUE(eventually(pull));
  pull();

  std::vector<Record> records;
  while (bytes_.size() >= 4) {
    U32 const length = Fields(bytes_).next<U32>();
    // A record that has arrived only in part stays in bytes_ for the next call.
    if (bytes_.size() < 4 + length) break;
    Fields fields(std::string_view(bytes_).substr(4, length));
    // Braces evaluate their initializers from left to right, so the fields are read in wire order;
    // a call with parentheses would not promise that.
    Record record{fields.next<U64>(),
                  S32(fields.next<U32>()),
                  fields.next<U8>(),
                  fields.next<U32>(),
                  fields.next<U32>(),
                  fields.next<U8>(),
                  {}};
    // The 4 skips the length. The header takes 8+4+1+4+4+1 = 22 bytes, so the opening token is at
    // 22 and the payload starts at 23. With the closing token that makes 24 bytes around it: a
    // length of 29 holds a payload of 5.
    EXPECT_EQ(bytes_[4 + 22], '\x01') << "the token that begins a record";
    EXPECT_EQ(bytes_[4 + length - 1], '\x03') << "the token that ends it";
    record.payload = bytes_.substr(4 + 23, length - 24);
    records.push_back(record);
    bytes_.erase(0, 4 + length);
  }
  return records;
}

U64 RawPeer::topId(std::vector<Record> const& records) {
  for (Record const& record : records) {
    if (record.entityId != 1 || record.attrId != 140) continue;
    Fields fields(record.payload);
    EXPECT_EQ(fields.text(), "tree");
    return fields.next<U64>();
  }
  // This records a failure without stopping the test, so the caller goes on with id 0.
  ADD_FAILURE() << "no answer to the mount";
  return 0;
}

void RawPeer::sendRefused(U64 entityId, S32 attrId, std::string const& payload, U32 subCode) {
  // A connection that has already ended counts as refused, and nothing is sent.
  if (!connection_->connected()) return;
  send(entityId, attrId, payload, subCode);
  EXPECT_TRUE(eventually([&] { return !connection_->connected(); }));
}

void RawPeer::sendAccepted(U64 entityId, S32 attrId, std::string const& payload, U32 subCode,
                           std::function<bool()> arrived) {
  send(entityId, attrId, payload, subCode);
  // An ended connection stops the wait too, so a refusal shows at once through the error text
  // below.
  EXPECT_TRUE(eventually([&] { return arrived() || !connection_->connected(); }));
  EXPECT_EQ(connection_->error(), "");
}

void RawPeer::sendBytesRefused(std::string const& bytes) {
  ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(eventually([&] { return !connection_->connected(); }));
}

bool RawPeer::sendBytes(std::string_view bytes) {
  // Each turn sends what fits and returns to the loop, so that the connection can read and make
  // room. A full buffer means another turn; any error but EAGAIN and EINTR ends the wait with
  // bytes left over, which gives false.
  return eventually([&] {
           ssize_t const sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
           if (sent > 0) bytes.remove_prefix(sent);
           return bytes.empty() || (sent < 0 && errno != EAGAIN && errno != EINTR);
         }) &&
         bytes.empty();
}

void RawPeer::hangUp() { socket_ = {}; }

// Flipping the bit of value 2 turns 8 into 10 and 10 into 8, so callers pass ids as this end knows
// them. MSG_NOSIGNAL keeps a write to a closed connection from raising SIGPIPE, which would end
// the test process.
void RawPeer::send(U64 entityId, S32 attrId, std::string const& payload, U32 subCode) {
  // The peer names this end's entities as it has turned their ids over; the connection's own id stays.
  std::string const record = frame(entityId == 1 ? 1 : entityId ^ 2, attrId, payload, subCode);
  ::send(socket_.get(), record.data(), record.size(), MSG_NOSIGNAL);
}

} // namespace Support

// Moving bytes between a socket and a session.
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Socket.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace Kiv::NboAttrLog {

namespace {

/// What is read at a time; and what a busy writer gathers before it sends without waiting for the event loop.
constexpr U32 chunkSize = 64 << 10;
constexpr U32 never = std::numeric_limits<U32>::max();

} // namespace

SocketOutSm::SocketOutSm(Demuxer& demuxer, OwnedFd socket)
    : out_(demuxer.out()), socket_(std::move(socket)),
      readable_(socket_.get(), FdWatch::readable, [this] { handleReadable(); }),
      writable_(socket_.get(), FdWatch::writable, [this] { handleWritableCount(); }),
      turn_([this] { handleWritableCount(); }), input_(static_cast<char*>(std::malloc(chunkSize)), &std::free),
      capacity_(chunkSize) {
  if (!input_) throw std::bad_alloc();
  writable_.enabledIs(false);
}

void SocketOutSm::close() {
  send();
  broken_ = true;
  readable_.enabledIs(false);
  writable_.enabledIs(false);
  turn_.cancel();
  socket_ = {};
  input_.reset();
  capacity_ = filled_ = 0;
}

void SocketOutSm::handleOutput() {
  // A flush ends when the buffer is full, so that others get their turn; sending meanwhile would keep it going.
  bool const mayDrain = !full_ && !out_->demuxer()->isBusy();
  if (mayDrain && out_->pending().size() >= chunkSize) send();
  out_->wakeAtIs(full_ || !mayDrain ? never : chunkSize);
  if (!writable_.enabled()) turn_.schedule();
}

void SocketOutSm::send() {
  full_ = false;
  while (!out_->pending().empty() && !full_) {
    std::string_view const bytes = out_->pending();
    ssize_t const sent = broken_ ? ssize_t(bytes.size())
                                 : ::send(socket_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      out_->sentInc(sent);
    } else if (errno == EAGAIN) {
      full_ = true;
    } else if (errno != EINTR) {
      // The session ends once what the peer has sent before has been read.
      broken_ = true;
      ::shutdown(socket_.get(), SHUT_RDWR);
    }
  }
}

void SocketOutSm::handleWritableCount() {
  Kiv::Ptr<SocketOutSm> const alive = this;
  Kiv::Ptr<Demuxer> const demuxer = out_->demuxer();
  if (!demuxer) return;
  send();
  if (!broken_) demuxer->flush();
  if (demuxer->closed()) return;
  if (!full_) send();

  writable_.enabledIs(full_);
  bool const goesOn = !full_ && !broken_ && demuxer->hasWork() && !demuxer->isBusy();
  goesOn ? turn_.schedule() : turn_.cancel();
  out_->wakeAtIs(full_ ? never : 0);
}

void SocketOutSm::handleReadable() {
  Kiv::Ptr<SocketOutSm> const alive = this;
  Kiv::Ptr<Demuxer> const demuxer = out_->demuxer();
  // An observer is running the event loop from within a record.
  if (demuxer->isBusy()) return readable_.enabledIs(false);

  ssize_t const count = ::recv(socket_.get(), input_.get() + filled_, capacity_ - filled_, MSG_DONTWAIT);
  int const error = count < 0 ? errno : 0;
  if (error == EAGAIN || error == EINTR) return;
  if (count <= 0) {
    // What is left is a record that has not come whole.
    bool const hungUp = count == 0 || error == ECONNRESET;
    return demuxer->fail(!hungUp ? errorString(error) : filled_ != 0 ? demuxer->cutShort({input_.get(), filled_}) : "");
  }

  filled_ += count;
  U32 const taken = demuxer->handleInput({input_.get(), filled_});
  if (demuxer->closed()) return;
  filled_ -= taken;
  if (taken != 0) std::memmove(input_.get(), input_.get() + taken, filled_);
  fitInput();
  if (!demuxer->closed()) readable_.enabledIs(true);
}

// A record is read into one buffer, whose room doubles while the record fills it, up to the record's own length, and
// goes back to a chunk's once the record has gone. So what a peer's record costs here is about what has come of it,
// never more than its length, however long the records before it were.
void SocketOutSm::fitInput() {
  U32 needed = chunkSize;
  if (filled_ >= sizeof(U32)) {
    // The demultiplexer has refused a record that is too long, so it fits a U32 with its length.
    U32 const length = ByteConnection::In({input_.get(), sizeof(U32)}).nextU32();
    needed = std::max(needed, U32(sizeof length) + length);
  }
  U32 capacity = capacity_;
  if (filled_ == capacity_ && needed > capacity_) capacity = std::min(2 * capacity_, needed);
  if (capacity_ > chunkSize && needed < capacity_) capacity = std::max(chunkSize, filled_);
  if (capacity == capacity_) return;

  auto* const room = static_cast<char*>(std::realloc(input_.get(), capacity));
  if (!room) return out_->demuxer()->fail(format("there is no memory for %u bytes of input", capacity));
  (void)input_.release();
  input_.reset(room);
  capacity_ = capacity;
}

} // namespace Kiv::NboAttrLog

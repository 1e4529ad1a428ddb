// Moving bytes between a socket and a session.
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Socket.h>

#include <sys/socket.h>

#include <cerrno>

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
      turn_([this] { handleWritableCount(); }), input_(chunkSize) {
  writable_.enabledIs(false);
}

void SocketOutSm::close() {
  send();
  broken_ = true;
  readable_.enabledIs(false);
  writable_.enabledIs(false);
  turn_.cancel();
  socket_ = {};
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

  if (filled_ == input_.size()) input_.resize(input_.size() * 2);
  ssize_t const count = ::recv(socket_.get(), input_.data() + filled_, input_.size() - filled_, MSG_DONTWAIT);
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (count <= 0) return demuxer->fail(count == 0 || errno == ECONNRESET ? "" : errorString(errno));

  filled_ += count;
  U32 const taken = demuxer->handleInput({input_.data(), filled_});
  if (demuxer->closed()) return;
  filled_ -= taken;
  if (taken != 0) std::memmove(input_.data(), input_.data() + taken, filled_);
  readable_.enabledIs(true);
}

} // namespace Kiv::NboAttrLog

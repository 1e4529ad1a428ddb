// Waiting for room in the kernel's send queue of the connection to the state database.
#include <Fru/Inventory.h>
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Socket.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

/// The queue has room while it is at least this far below the output's buffer size.
constexpr S64 margin = 96 << 10;
constexpr useconds_t pollInterval = 1000;

/// The event loop cannot notice it during the wait, and the queue of a dead socket may never drain.
bool peerHasLeft(int fd) {
  pollfd socket{.fd = fd, .events = POLLRDHUP, .revents = 0};
  return ::poll(&socket, 1, 0) > 0;
}

} // namespace

S32 getAttrLogKernTxBufferUsage(int fd) {
  if (fd == -1) return -1;
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0) {
    std::string const reason = errorString(errno);
    Kiv::throwInternalException(Kiv::format("cannot read the send queue of descriptor %d: %s", fd, reason.c_str()));
  }
  return queued;
}

void flushKernelOutputBuffer() {
  auto const demuxers = Kiv::globalNboAttrLogDemuxerManager()->nboDemuxerIterator();
  if (demuxers.empty()) return;
  auto const output = Kiv::dynamicCast<Kiv::NboAttrLog::SocketOutSm>(demuxers.front()->outSm());
  if (!output) return;

  S64 const limit = std::max<S64>(output->bufferSize() - margin, 0);
  while (getAttrLogKernTxBufferUsage(output->descriptor()) > limit && !peerHasLeft(output->descriptor())) {
    ::usleep(pollInterval);
    output->handleWritableCount();
  }
}

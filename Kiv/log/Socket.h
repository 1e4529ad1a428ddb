// A session's stream socket on the event loop. Nothing here ever blocks.
#pragma once

#include <Kiv/log/Out.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/OwnedFd.h>

namespace Kiv::NboAttrLog {

/// Writes what the output holds, lets the flows fill it again, and hands what arrives to the demultiplexer.
class SocketOutSm : public OutSm {
public:
  SocketOutSm(Demuxer& demuxer, OwnedFd socket);

  /// -1 once nothing more can be sent.
  int descriptor() const override { return broken_ ? -1 : socket_.get(); }
  U32 bufferSize() const { return out_->bufferSize(); }

  /// Writes what is pending, as far as the socket takes it.
  void handleWritableCount();
  void handleOutput() override;
  /// Sends what the socket takes at once, and closes it.
  void close();

private:
  void send();
  void handleReadable();

  Kiv::Ptr<Out> out_;
  OwnedFd socket_;
  FdWatch readable_;
  FdWatch writable_;
  DeferredCall turn_;
  std::vector<char> input_;
  U32 filled_ = 0;
  bool full_ = false;
  bool broken_ = false;
};

} // namespace Kiv::NboAttrLog

// A session's stream socket on the event loop. Nothing here ever blocks.
#pragma once

#include <Kiv/log/Out.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/OwnedFd.h>

#include <cstdlib>
#include <memory>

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

  /// The room that the input takes now; what the peer can make it hold is bounded by the record that it sends.
  U32 inputCapacity() const { return capacity_; }
  /// The bytes of the record that has begun to arrive and is not whole yet.
  U32 inputHeld() const { return filled_; }

private:
  void send();
  void handleReadable();
  /// Gives the input the room that the record at its front needs, and gives back what it needs no more.
  void fitInput();

  Kiv::Ptr<Out> out_;
  OwnedFd socket_;
  FdWatch readable_;
  FdWatch writable_;
  DeferredCall turn_;
  /// A record of any length is read in place, so the buffer's room follows the record at its front. It is taken from
  /// `malloc`, which leaves the room that no byte has reached yet untouched, and `realloc` may grow a large room in
  /// place, where the memory after it is free, rather than copy it.
  std::unique_ptr<char, decltype(&std::free)> input_{nullptr, &std::free};
  U32 capacity_ = 0;
  U32 filled_ = 0;
  bool full_ = false;
  bool broken_ = false;
};

} // namespace Kiv::NboAttrLog

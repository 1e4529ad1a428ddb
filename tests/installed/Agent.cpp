// Reads a fan's speed through the agent's own HAM implementation, and has it mirrored in a second process.
#include <Cooling.h>
#include <Kiv/Kiv.h>

#include <iostream>
#include <sys/socket.h>

// Forks into two processes joined by a socket pair. The child creates a HAM, names its
// implementation's type, reads 10 * 480 = 4800 through it and offers a tray with that speed. The
// parent mounts the tray, waits until it is synchronized and prints "F-17 4800".
void Cooling::Tachometer::doRead(U32 addr, U32* data) { *data = 10 * addr; }

namespace {

using Kiv::NboAttrLog::Connection;

void offer(Kiv::OwnedFd socket) {
  auto const ham = Fru::hamFactory("tachometer", Fru::hamTypeOther, nullptr, 0, 1024, "");
  ham->hamImplTypeIs("Cooling::Tachometer");
  U32 speed = 0;
  ham->hamImpl()->doRead(480, &speed);

  auto const tray = Kiv::make<Cooling::FanTray>("tray");
  tray->serialNumIs("F-17");
  tray->fanIs("left")->speedIs(speed);

  auto const peer = Kiv::make<Connection>("monitor", std::move(socket));
  peer->offerIs("tray", tray);
  Kiv::EventLoop::runUntil([&] { return !peer->connected(); }, 60);
}

bool mount(Kiv::OwnedFd socket) {
  auto const peer = Kiv::make<Connection>("fans", std::move(socket));
  auto const mirror = peer->mountIs("tray");
  if (!Kiv::EventLoop::runUntil([&] { return mirror->synchronized(); }, 60)) return false;
  auto const tray = mirror->entity<Cooling::FanTray>();
  std::cout << tray->serialNum() << " " << tray->fan("left")->speed() << "\n";
  return true;
}

} // namespace

int main() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 1;
  bool const isChild = fork() == 0;
  // The child (isChild = 1) closes ends[1] and keeps ends[0], the parent the reverse. A spare copy
  // left open would hide the other side's exit, which ends the child's wait.
  close(ends[isChild]);
  Kiv::OwnedFd socket(ends[!isChild]);
  if (!isChild) return mount(std::move(socket)) ? 0 : 1;
  offer(std::move(socket));
}

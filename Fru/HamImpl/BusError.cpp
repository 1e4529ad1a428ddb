// The handler of SIGBUS. The signal may strike anywhere, so the handler allocates nothing and takes no lock.
#include <Fru/HamImpl/BusError.h>
#include <Kiv/log/Connection.h>
#include <Kiv/log/ConnectionDir.h>
#include <Kiv/log/Out.h>
#include <Platform/Backtrace.h>

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace Fru {

namespace {

/// Time for the rest of the system to hear of the removal.
constexpr unsigned secondsBeforeExit = 10;

/// Found before the handler is installed, since finding it the first time may allocate. It is never destroyed.
Kiv::NboAttrLog::ConnectionDir const* connections = nullptr;

/// So that the state server learns at once that this agent is going, and takes nothing more from it.
void hangUpOnStateServer() {
  if (!connections) return;
  for (Kiv::NboAttrLog::Connection const* connection : connections->connectionIterator()) {
    if (connection->name().view() != Kiv::NboAttrLog::localStateServerUrl) continue;
    auto const out = connection->alOut();
    if (out && out->descriptor() >= 0) ::close(out->descriptor());
    return;
  }
}

[[noreturn]] void handler_sigbus(int /*signal*/) {
  constexpr std::string_view message = "SIGBUS caught, likely due to hardware hot removal.\n";
  [[maybe_unused]] ssize_t const written = ::write(STDOUT_FILENO, message.data(), message.size());
  Bix::printExpectedBacktrace();
  hangUpOnStateServer();
  for (unsigned left = secondsBeforeExit; left != 0;) left = ::sleep(left);
  ::_exit(0);
}

} // namespace

void catchBusErrors() {
  connections = Kiv::Entity::singleton<Kiv::NboAttrLog::ConnectionDir>().ptr();
  std::signal(SIGBUS, handler_sigbus);
}

void raiseBusError() { ::kill(::getpid(), SIGBUS); }

void assumeDeviceRemoved(Kiv::String8 const& evidence) {
  std::cout << evidence << ", assuming device removed" << std::endl;
  raiseBusError();
}

} // namespace Fru

// The handler of SIGBUS. The signal may strike anywhere, so the handler allocates nothing and takes no lock.
#include <Fru/HamImpl/BusError.h>
#include <Platform/Backtrace.h>

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace Fru {

namespace {

/// Time for the rest of the system to hear of the removal.
constexpr unsigned secondsBeforeExit = 10;

[[noreturn]] void handler_sigbus(int /*signal*/) {
  constexpr std::string_view message = "SIGBUS caught, likely due to hardware hot removal.\n";
  [[maybe_unused]] ssize_t const written = ::write(STDOUT_FILENO, message.data(), message.size());
  Bix::printExpectedBacktrace();
  for (unsigned left = secondsBeforeExit; left != 0;) left = ::sleep(left);
  ::_exit(0);
}

} // namespace

void catchBusErrors() { std::signal(SIGBUS, handler_sigbus); }

void raiseBusError() { ::kill(::getpid(), SIGBUS); }

void assumeDeviceRemoved(Kiv::String8 const& evidence) {
  std::cout << evidence << ", assuming device removed" << std::endl;
  raiseBusError();
}

} // namespace Fru

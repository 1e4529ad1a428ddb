// Asking the emulator for a hot plug, and waiting for the kernel.
#include <tests/guest/Card.h>

#include <Kiv/system/OwnedFd.h>
#include <tests/support/Files.h>

#include <fcntl.h>
#include <termios.h>
#include <thread>

namespace Guest {

namespace {

using namespace std::chrono_literals;

/// Whether the emulator accepted the command. Lines that tell of events are no answer.
bool tellEmulator(std::string const& command) {
  Kiv::OwnedFd const port(::open("/dev/ttyS3", O_RDWR | O_NOCTTY | O_CLOEXEC));
  ::tcflush(port.get(), TCIFLUSH);
  if (::dprintf(port.get(), "%s\n", command.c_str()) < 0) throw Kiv::ErrnoException(errno, "cannot reach the emulator");
  std::string heard;
  for (char byte = 0; TEMP_FAILURE_RETRY(::read(port.get(), &byte, 1)) == 1;) {
    heard += byte;
    if (heard.ends_with("{\"return\"")) return true;
    if (heard.ends_with("{\"error\"")) return false;
  }
  return false;
}

void await(char const* event, auto happened) {
  auto const deadline = std::chrono::steady_clock::now() + 60s;
  while (!happened()) {
    if (std::chrono::steady_clock::now() > deadline) Kiv::throwInternalException(Kiv::format("timed out: %s", event));
    std::this_thread::sleep_for(20ms);
  }
}

} // namespace

void unplugCard() {
  await("the emulator removes the card",
        [] { return tellEmulator(R"({"execute":"device_del","arguments":{"id":"card"}})"); });
  await("the kernel forgets the card", [] { return !std::filesystem::exists(cardFolder); });
}

void plugCard() {
  // The emulator keeps the old card's name for a moment after the kernel has let go of it.
  await("the emulator adds the card",
        [] { return tellEmulator(R"({"execute":"device_add","arguments":{"driver":"edu","bus":"rp","id":"card"}})"); });
  await("the kernel finds the card", [] { return std::filesystem::exists(cardFolder / "resource0"); });
  Support::writeFile(cardFolder / "enable", "1");
}

} // namespace Guest

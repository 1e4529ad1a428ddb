// The guest's tests write to devices. Started anywhere else, their program ends before any of its own code runs.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int earliestPriority = 101;

[[gnu::constructor(earliestPriority)]] void refuseOutsideGuest() {
  char bootArguments[4096] = "";
  if (std::FILE* file = std::fopen("/proc/cmdline", "r")) {
    if (!std::fgets(bootArguments, sizeof bootArguments, file)) bootArguments[0] = 0;
    std::fclose(file);
  }
  if (std::strstr(bootArguments, "fru_test_guest")) return;
  std::fputs("these tests touch devices: start them with tests/guest/guest-run\n", stderr);
  std::_Exit(EXIT_FAILURE);
}

} // namespace

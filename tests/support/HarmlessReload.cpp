// A due reload runs two commands whose defaults really restart the machine. Every test, fuzzer and benchmark links
// this file, which replaces both before any of the program's own code runs.

#include <cstdlib>
#include <initializer_list>

namespace {

constexpr int earliestPriority = 101;

[[gnu::constructor(earliestPriority)]] void makeReloadHarmless() {
  for (char const* command : {"SHUTDOWN_CMD", "WATCHDOGKILL_CMD"})
    if (setenv(command, "true", /*replace=*/1) != 0) std::abort();
}

} // namespace

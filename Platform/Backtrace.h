// Showing where a process was when something that can be expected ended it.
#pragma once

namespace Bix {

/// Writes the calling thread's stack to standard error, a line for each frame: the file of the code and the offset in
/// it, as addr2line takes them. It allocates nothing and takes no lock, so a signal handler may call it.
void printExpectedBacktrace();

} // namespace Bix

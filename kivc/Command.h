// The command line of the type compiler.
#pragma once

#include <string>
#include <vector>

namespace kivc {

/// Compiles as `arguments`, the command line without the program's name, ask. Raises `Error` at a mistake in the
/// declarations, and else `std::runtime_error` that says what cannot be done and why.
void runCommand(std::vector<std::string> const& arguments);

} // namespace kivc

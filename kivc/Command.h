// The command line of the type compiler.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kivc {

/// Compiles as `arguments`, the command line without the program's name, ask, or prints the usage on `out` where
/// they ask for help. Raises `Error` at a mistake in the declarations, and else `std::runtime_error` that says what
/// cannot be done and why.
void runCommand(std::vector<std::string> const& arguments, std::ostream& out);

} // namespace kivc

// From a declaration file and its imports to generated C++: parse, check, emit.
#pragma once

#include <kivc/Source.h>

#include <functional>
#include <optional>
#include <vector>

namespace kivc {

struct Output {
  std::string header;
  std::string source;
  /// The paths of all files that were read.
  std::vector<std::string> inputs;
};

/// Gives the declaration file of a module such as "Fru/Ham", if there is one.
using ModuleFinder = std::function<std::optional<Source>(std::string const& name)>;

/// Raises `Error` at the first mistake.
Output compile(std::string const& name, Source source, ModuleFinder const& find);

} // namespace kivc

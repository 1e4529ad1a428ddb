// Reads a declaration file into the model.
#pragma once

#include <kivc/Model.h>

namespace kivc {

/// Fills `module` from its source. Raises `Error` at the first mistake.
void parse(Module& module);

} // namespace kivc

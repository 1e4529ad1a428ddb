// Letting go of an orchard of this end's own.
#pragma once

#include <tests/Kiv/log/Orchard.h>

namespace Support {

/// Lets go of all that an orchard holds, whose trees and entries name it and each other.
inline void part(Orchards::Orchard& orchard) {
  orchard.keeperIs(nullptr);
  orchard.tagDelAll();
  orchard.pickerDelAll();
  orchard.rowDelAll();
  orchard.slotDelAll();
  orchard.treeDelAll();
}

} // namespace Support

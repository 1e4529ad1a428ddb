// The handler of the guarded test types.
#include <tests/Kiv/object/Guarded.h>

namespace Guarded {

// The count is recorded before the check, so a refused entry shows in `seen` too; `meanwhile` runs
// only while closed, just before the throw.
void Desk::guard() {
  seen.push_back(entries());
  if (!closed) return;
  if (meanwhile) meanwhile();
  Kiv::throwInternalException("the desk is closed");
}

void Desk::close() {
  if (atEnd) atEnd();
}

U32 Desk::entries() const {
  U32 bays = 0;
  // Counts the bays that the iterator visits.
  for ([[maybe_unused]] auto const& bay : bayIterator()) ++bays;
  return kidCount() + bays + priceCount() + scoreCount() + staffCount() + opqCount();
}

} // namespace Guarded

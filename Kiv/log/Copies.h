// The copies that the log makes, and how they go once nothing reaches them.
#pragma once

#include <Kiv/object/Entity.h>

namespace Kiv::NboAttrLog {

/// Makes the entity a copy of one of the peer's.
///
/// Copies hold each other as their sources do, so a copy that nobody reaches may still be held, by another that names
/// it back. One rule lets them go, whatever let go of them last: a copy whose release can change what reaches the
/// copies is looked at once the event loop turns, and every loose copy that it reaches goes, with all that only it
/// reaches, unless something else reaches it: this process's code, a hook, a tree that is still mounted, or a session
/// that mirrors it. What stays is left exactly as it was. A look stops at whatever is not a loose copy, and at a copy
/// that an earlier look found held, with more references than the other settled copies' storage holds of it.
void watchCopy(Entity& copy);

/// What the looks have done so far, for tests of what they cost: how many copies they took to look at, and how many
/// they walked.
struct CollectorWork {
  U64 taken = 0;
  U64 walked = 0;
};
CollectorWork collectorWork();

} // namespace Kiv::NboAttrLog

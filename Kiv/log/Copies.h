// The copies that the log makes, and how they go once nothing reaches them.
#pragma once

#include <Kiv/object/Entity.h>

namespace Kiv::NboAttrLog {

/// Makes the entity a copy of one of the peer's.
///
/// Copies hold each other as their sources do, so a copy that nobody reaches may still be held, by another that names
/// it back. One rule lets them go, whatever let go of them last: once the event loop turns, every loose copy goes that
/// nothing reaches but other loose copies that go: not this process's code, a hook, a tree that is still mounted, nor
/// a session that mirrors it. What stays is left exactly as it was.
void watchCopy(Entity& copy);

/// What the looks and the writes that it hears of have done so far, for tests of what they cost: how many copies they
/// took to look at, how many they walked, how many a check of a cut within a group looked at to find whether the group
/// stays one, how many a write that joined groups moved into another without visiting their storage, and how many
/// entries of storage all of them were given, each reference that a visit of an object or of a record's key and value
/// handed on counted once: a walk of an object that holds a large collection costs what it holds.
struct CollectorWork {
  U64 taken = 0;
  U64 walked = 0;
  U64 searched = 0;
  U64 moved = 0;
  U64 visited = 0;
};
CollectorWork collectorWork();

/// Checks every invariant of the collector's groups against the copies' marks, counts and storage, for tests: raises
/// an internal exception where one fails.
void checkCopies();

} // namespace Kiv::NboAttrLog

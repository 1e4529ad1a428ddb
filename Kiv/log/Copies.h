// The copies that the log makes, and how they go once nothing reaches them.
#pragma once

#include <Kiv/object/Entity.h>

namespace Kiv::NboAttrLog {

/// Makes the entity a copy of one of the peer's.
///
/// Copies hold each other as their sources do, so a copy that nobody reaches may still be held, by another that names
/// it back. One rule lets them go, whatever let go of them last: once the event loop turns, every loose copy goes that
/// nothing reaches but other loose copies that go: not this process's code, a hook, a reactor, a record, an entity of
/// this end's own, a tree that is still mounted, nor a session that mirrors it, and that this end keeps by no
/// nondestructing flag of its own. What stays is left exactly as it was.
void watchCopy(Entity& copy);

/// What the turns and the writes that it hears of have done so far, for tests of what they cost, each a count of
/// steps:
///   - `taken`: copies that a turn took a reference to, to walk them or to end them;
///   - `walked`: members whose storage a walk visited: a turn's, the check of a group that nothing holds (but of one
///     that a part made in the same turn, which that part's visit counted), the walk from a holder whose cut the
///     searches could not judge, which stops once it has found what it seeks, and the visit of a part that the
///     judgement of cuts takes out of its group, to group it by its components;
///   - `searched`: steps of the bounded searches: members that a search of a cut went through, and groups (or members,
///     where a group names too few of its references beyond it) that a search for a way between groups or the check of
///     a bundle went through;
///   - `moved`: members that a join moved into another group without a visit of their storage;
///   - `visited`: entries of storage that all of them were given, each reference that a visit of an object or of a
///     record's key and value handed on counted once, each count of what an object's storage holds of another once,
///     and each holder that a search went through in a member's list of them: a walk of an object that holds a large
///     collection costs what it holds.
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

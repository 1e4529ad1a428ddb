// The bookkeeping of groups: the objects noted to be grouped, the groups made and freed, the members that join and
// leave them, each member's mark of being held from outside its group and its group's count of those, and the lists of
// groups that are due and dirty. Every other file of the collector makes and frees groups and moves members in and out
// of them through these, but a merge (Joins.cpp), which moves the nodes of its groups' members itself, and a fault that
// a test puts in (Faults.cpp); what a group counts and names of its exits, `exitIs` and `exitDel` of `Collector.h`
// change, but for the group that a merge makes, whose count and names it sets from those of the groups that it joins;
// and a group of one that remembers the member that holds it counts that member's references to it among the exits of
// the member's group, or takes them out of them, as it comes to hold something beyond itself or no longer does.
#include <Kiv/log/copies/Collector.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Kiv::NboAttrLog::Collection {

/// Notes an object that is not grouped, to be looked at when the loop turns.
void Collector::note(PtrInterface const& object) {
  if (!object.kivIsLoose() || object.kivEnds() || object.kivMarked(Mark::grouped)) return;
  if (object.kivMarkIs(Mark::noted, true)) return;
  noted_.insert(&object, {});
  wake_ = true;
}

void Collector::due(U32 group) {
  if (std::exchange(groups_[group].due, true)) return;
  std::vector<std::uintptr_t> const& members = groups_[group].members;
  due_.push_back({group, members.empty() ? nullptr : unhidden(members.front())});
  wake_ = true;
}

/// A dirty group that is bundled stays so until the next turn, which walks with it what else of its bundle it reaches.
void Collector::dirty(U32 group) {
  groups_[group].counted = false;
  if (std::exchange(groups_[group].dirty, true)) return;
  if (groups_[group].bundle != noBundle) bundles_[groups_[group].bundle].known = false;
  dirty_.push_back(group);
  wake_ = true;
}

/// Sets the node's mark of being held from outside its group by its count, and its group's count with it. Where a
/// reference to it has gone and its group is in a bundle, what held the bundle may have let go of it last: the next
/// turn checks.
void Collector::recount(PtrInterface const& object, bool released) {
  Node const& at = node(object);
  if (released && !bundles_.empty() && groups_[at.group].bundle != noBundle) queueBundle(groups_[at.group].bundle);
  bool const held = heldFromOutside(object, at.inner());
  if (held == object.kivMarked(Mark::heldFromOutside)) return;
  object.kivMarkIs(Mark::heldFromOutside, held);
  Group& group = groups_[at.group];
  if (held) {
    ++group.heldFromOutside;
  } else if (--group.heldFromOutside == 0) {
    due(at.group);
  }
}

void Collector::freeGroup(U32 index) {
  Group& group = groups_[index];
  auto const keepSmall = [](auto& list) {
    list.clear();
    if (list.capacity() > roomOfAFreeGroup) giveBack(list);
  };
  keepSmall(group.members);
  keepSmall(group.exits);
  group.heldFromOutside = 0;
  group.exitCount = 0;
  group.due = group.dirty = group.counted = false;
  if (group.bundle != noBundle) bundles_[group.bundle].known = false;
  group.bundle = noBundle;
  freeGroups_.push_back(index);
}

U32 Collector::newGroup() {
  if (freeGroups_.empty()) {
    groups_.emplace_back();
    return U32(groups_.size() - 1);
  }
  U32 const group = freeGroups_.back();
  freeGroups_.pop_back();
  return group;
}

/// Puts the object in the group, held by the members that `heldBy` lists, and counts whether it is held from outside.
void Collector::join(PtrInterface const& object, U32 group, HeldBy heldBy) {
  if (!groups_[group].members.empty()) heldOnlyByNoMore(group);
  groups_[group].counted = false;
  std::vector<std::uintptr_t>& members = groups_[group].members;
  nodes_.insert(&object, {group, U32(members.size()), std::move(heldBy)});
  members.push_back(hidden(&object));
  object.kivMarkIs(Mark::grouped, true);
  recount(object);
}

/// Takes the node out of its group, unmarked. A group that it leaves empty is free again.
void Collector::remove(PtrInterface const& object) {
  heldOnlyByNoMore(node(object).group);
  Node const& at = node(object);
  U32 const index = at.group, slot = at.slot;
  Group& group = groups_[index];
  group.counted = false;
  // What held its bundle from outside, as its last check found, is to be sought again.
  if (group.bundle != noBundle && bundles_[group.bundle].heldFrom == hidden(&object))
    bundles_[group.bundle].heldFrom = 0;
  std::uintptr_t const last = group.members.back();
  group.members[slot] = last;
  node(*unhidden(last)).slot = slot;
  group.members.pop_back();
  // A group that has lost most of its members gives back the room that they took.
  if (group.members.capacity() > membersRoomKept &&
      group.members.size() <= group.members.capacity() / membersRoomShare) {
    group.members.shrink_to_fit();
  }
  nodes_.erase(&object);
  // The next turn gives back the room of members that have gone, once most have.
  if (nodes_.roomy()) wake_ = true;
  object.kivMarkIs(Mark::grouped, false);
  if (object.kivMarkIs(Mark::heldFromOutside, false) && --group.heldFromOutside == 0 && !group.members.empty())
    due(index);
  if (group.members.empty()) {
    if (group.bundle != noBundle) queueBundle(group.bundle);
    freeGroup(index);
    // The next turn gives back the lists of groups once none is left.
    if (nodes_.empty()) wake_ = true;
  }
}

/// Once the members of each component of `graph` have joined its group of `groupOf`, the group counts the references
/// from them to the others and to what `outward` lists beyond the graph, its exits, and names as many of them as its
/// size asks, which it knows only then.
void Collector::exitsOfComponents(Graph& graph, std::vector<U32> const& component, std::vector<U32> const& groupOf,
                                  std::vector<std::pair<U32, PtrInterface const*>> const& outward) {
  graph.forEachEdge([&](U32 from, U32 to) {
    if (component[from] == Graph::none || component[from] == component[to]) return;
    exitIs(groupOf[component[from]], graph.object(from), graph.object(to));
  });
  for (auto const& [from, target] : outward) {
    if (component[from] != Graph::none) exitIs(groupOf[component[from]], graph.object(from), *target);
  }
}

/// The object is no longer loose: it leaves its group, which may no longer be one component, and holds from outside
/// what it held there.
void Collector::looseNoMore(PtrInterface const& object) {
  if (object.kivMarkIs(Mark::noted, false)) noted_.erase(&object);
  if (object.kivMarked(Mark::grouped)) {
    U32 const group = node(object).group;
    remove(object);
    // Another group's members may hold it still, as they did while it was a member.
    object.kivMemberMayHoldIs(true);
    if (!groups_[group].members.empty()) dirty(group);
  }
  object.kivLooseMarkIs(false);
}

/// Takes every member out of the group at once, unmarked, and frees the group, which is in no bundle: gives the
/// members, for a walk that groups them anew.
std::vector<std::uintptr_t> Collector::disband(U32 group) {
  heldOnlyByNoMore(group);
  std::vector<std::uintptr_t> members = std::move(groups_[group].members);
  freeGroup(group);
  for (std::uintptr_t const member : members) {
    PtrInterface const& object = *unhidden(member);
    nodes_.erase(&object);
    object.kivMarkIs(Mark::grouped, false);
    object.kivMarkIs(Mark::heldFromOutside, false);
  }
  return members;
}

/// A group of one has left a group where `holder`, another member, alone held it, `references` times over: it
/// remembers `holder`, whose references to it lead nowhere while it holds nothing beyond itself.
void Collector::heldOnlyByIs(U32 group, PtrInterface const& holder, U32 references) {
  groups_[group].heldOnlyBy = hidden(&holder);
  if (groups_[group].exitCount == 0) countHeldOnlyBy(group, false, references);
}

/// The group of the member that the group of one remembers, where that is a member of another group; else none. Only
/// a grouped object is looked at: one that has ended has left its group, and its address may be another's.
U32 Collector::heldOnlyByGroup(U32 group) {
  Group const& at = groups_[group];
  if (at.heldOnlyBy == 0) return noGroup;
  Node const* const by = nodes_.find(unhidden(at.heldOnlyBy));
  return by && by->group != group ? by->group : noGroup;
}

/// Whether the member that the group of one remembers, a member of another group, still holds it: one count of its
/// storage.
bool Collector::heldStill(U32 group) {
  Group const& at = groups_[group];
  return countHeld(*unhidden(at.heldOnlyBy), *unhidden(at.members.front())) > 0;
}

/// The references to the member of a group of one from the member that it remembers come to count as exits of that
/// member's group, or no longer count: the group of one has come to hold something beyond itself, or holds nothing
/// beyond itself any more, or forgets that member. They are `references`, where known, or counted. Where that member's
/// group is another such group of one, whose first exit this gives, or whose last this takes, its holder's references
/// change in turn, and so on up the chain, but a last exit taken is carried no further than `rememberedCarried` groups:
/// the group reached then forgets its holder, whose references to it stay exits, so that the chain ends there.
void Collector::countHeldOnlyBy(U32 group, bool counts, std::optional<U32> references) {
  for (U32 at = group, carried = 0;; references.reset(), ++carried) {
    U32 const into = heldOnlyByGroup(at);
    if (into == noGroup) return;
    if (!counts && carried == rememberedCarried) {
      groups_[at].heldOnlyBy = 0;
      return;
    }
    PtrInterface const& holder = *unhidden(groups_[at].heldOnlyBy);
    PtrInterface const& member = *unhidden(groups_[at].members.front());
    U32 const before = groups_[into].exitCount;
    for (U32 times = references ? *references : countHeld(holder, member); times > 0; --times) {
      if (counts) {
        countExit(into, holder, member);
      } else {
        uncountExit(into, holder, member, at);
      }
    }
    // The chain goes on only where the holder's group came to hold something beyond itself, or no longer does.
    if ((before == 0) == (groups_[into].exitCount == 0)) return;
    at = into;
  }
}

/// The group is a group of one that remembers its holder no more: it loses its member, gains another, joins other
/// groups, or is walked.
void Collector::heldOnlyByNoMore(U32 group) {
  if (groups_[group].heldOnlyBy == 0) return;
  if (groups_[group].exitCount == 0) countHeldOnlyBy(group, true);
  groups_[group].heldOnlyBy = 0;
}

} // namespace Kiv::NboAttrLog::Collection

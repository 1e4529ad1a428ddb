// What each write and each reference taken or let go of changes of the collector's counts, as it happens:
//   - a reference taken or let go of recounts its member alone, and where a group's last held member lets go, the group
//     is due: the next turn checks it against storage, which walks what goes, and ends it;
//   - a write within a group is told before it is made: what it comes to hold gains a holder, what it lets go of loses
//     one, and the cut is listed for the next turn, by its holder and by its target. A member that names nothing in its
//     group but its only holder leaves at once, alone;
//   - a write from one group into another is an exit of the first, and joins them where the other reaches back;
//   - a member that ends hands its cuts on to what it held.
#include <Kiv/log/copies/Collector.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Kiv::NboAttrLog::Collection {

void Collector::handleTake(PtrInterface const& object) noexcept {
  if (ignores(object)) return;
  // One held from outside its group stays so with one more reference.
  change([&] {
    if (object.kivMarked(Mark::grouped) && !object.kivMarked(Mark::held)) recount(object);
  });
}

void Collector::handleRelease(PtrInterface const& object) noexcept {
  if (ignores(object)) return;
  change([&] { released(object); });
}

U32 Collector::letGo(PtrInterface const& object) noexcept {
  if (ignores(object)) return object.kivReleaseReference();
  U32 left = 0;
  // A look counts under the lock too, and so it counts either with this reference or without it.
  change([&] {
    left = object.kivReleaseReference();
    if (left > 0) released(object);
  });
  return left;
}

void Collector::looseIs(PtrInterface const& copy, bool loose) noexcept {
  change([&] {
    if (loose) {
      copy.kivLooseMarkIs(true);
      return note(copy);
    }
    // What it held within its group, it holds from outside now; its records are no longer loose either.
    visitHeld(copy, [&](PtrInterface const& target) {
      if (target.kivIsRecord() && target.kivIsLoose()) leave(target);
    });
    leave(copy);
  });
}

void Collector::forget(PtrInterface const& object) noexcept {
  change([&] {
    if (object.kivMarkIs(Mark::noted, false)) noted_.erase(&object);
    if (!object.kivMarked(Mark::grouped)) return;
    // One that ends by its count has no reference from its group's storage left: it is alone there, or its holders'
    // cuts are yet to be checked, or the group is dirty, and the next look groups it anew.
    U32 const group = node(object).group;
    if (groups_[group].members.size() > 1 && !groups_[group].dirty) ended(object, group);
    remove(object);
  });
}

void Collector::storing(PtrInterface const& holder, PtrInterface const* old, PtrInterface const* now) noexcept {
  if (ignores(holder)) return;
  // What a copy that is not grouped yet holds, the look that groups it walks.
  change([&] {
    if (!holder.kivMarked(Mark::grouped)) return;
    U32 const group = node(holder).group;
    if (old && inGroup(*old, group)) {
      cut(holder, *old);
    } else if (old && leadsOut(*old, group)) {
      exitDel(group, holder, *old);
    }
    if (now) holds(holder, *now);
  });
}

/// A reference to the object has gone: where it is in a bundle, what holds the bundle may have let go of it last.
void Collector::released(PtrInterface const& object) {
  if (!object.kivMarked(Mark::grouped)) return note(object);
  recount(object, true);
}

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

/// A dirty group that is bundled stays so until the look, which walks with it what else of its bundle it reaches.
void Collector::dirty(U32 group) {
  if (std::exchange(groups_[group].dirty, true)) return;
  dirty_.push_back(group);
  wake_ = true;
}

/// Sets the node's mark of being held from outside its group by its count, and its group's count with it. Where a
/// reference to it has gone and its group is in a bundle, what held the bundle may have let go of it last: the next
/// turn checks.
void Collector::recount(PtrInterface const& object, bool released) {
  Node const& at = node(object);
  if (released && !bundles_.empty() && groups_[at.group].bundle != noBundle) listBundle(groups_[at.group].bundle);
  bool const held = heldBeyond(object, at.inner());
  if (held == object.kivMarked(Mark::held)) return;
  object.kivMarkIs(Mark::held, held);
  Group& group = groups_[at.group];
  if (held) {
    ++group.held;
  } else if (--group.held == 0) {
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
  group.held = 0;
  group.outs = 0;
  group.due = group.dirty = false;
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
  std::vector<std::uintptr_t>& members = groups_[group].members;
  nodes_.insert(&object, {group, U32(members.size()), std::move(heldBy)});
  members.push_back(hidden(&object));
  object.kivMarkIs(Mark::grouped, true);
  recount(object);
}

/// Takes the node out of its group, unmarked. A group that it leaves empty is free again.
void Collector::remove(PtrInterface const& object) {
  Node const& at = node(object);
  U32 const index = at.group, slot = at.slot;
  Group& group = groups_[index];
  std::uintptr_t const last = group.members.back();
  group.members[slot] = last;
  node(*unhidden(last)).slot = slot;
  group.members.pop_back();
  // A group that has lost most of its members gives back the room that they took.
  if (group.members.capacity() > membersRoomKept && 4 * group.members.size() <= group.members.capacity()) {
    group.members.shrink_to_fit();
  }
  nodes_.erase(&object);
  // The next turn gives back the room of members that have gone, once most have.
  if (nodes_.roomy()) wake_ = true;
  object.kivMarkIs(Mark::grouped, false);
  if (object.kivMarkIs(Mark::held, false) && --group.held == 0 && !group.members.empty()) due(index);
  if (group.members.empty()) {
    if (group.bundle != noBundle) listBundle(group.bundle);
    freeGroup(index);
    // The next turn gives back the lists of groups once none is left.
    if (nodes_.empty()) wake_ = true;
  }
}

/// Once the members of each component of `graph` have joined its group of `groupOf`, the group names the references
/// from them to the others and to what `outward` lists beyond the graph: as many as its size asks, which it knows only
/// then.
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
void Collector::leave(PtrInterface const& object) {
  if (object.kivMarkIs(Mark::noted, false)) noted_.erase(&object);
  if (object.kivMarked(Mark::grouped)) {
    U32 const group = node(object).group;
    remove(object);
    if (!groups_[group].members.empty()) dirty(group);
  }
  object.kivLooseMarkIs(false);
}

/// The storage of `holder` lets go of `old`, of its own group: one count less, and where that was the last
/// reference from the group and `old` names no member but `holder`, it leaves the group alone, unless another cut of
/// the turn is its own or lets go of it. Else the next turn checks whether the group is still one component.
void Collector::cut(PtrInterface const& holder, PtrInterface const& old) {
  Node& at = node(old);
  U32 const group = at.group;
  at.heldBy.remove(holder);
  recount(old);
  // A reference of its own to itself changes no component, and a dirty group is grouped anew by the next look,
  // which none of its members may leave before.
  if (&holder == &old || groups_[group].dirty) return;
  // Only then is its storage visited, which may hold many.
  if (at.inner() > 0) return checkCut(holder, old);
  bool alone = true;
  U32 toHolder = 0;
  std::vector<PtrInterface const*>& exits = scratch_.exits;
  exits.clear();
  visitHeld(old, [&](PtrInterface const& target) {
    toHolder += &target == &holder;
    alone = alone && (&target == &holder || &target == &old || !inGroup(target, group));
    if (&target != &old && mayBeGrouped(target)) exits.push_back(&target);
  });
  // One that has cut a link of its own since the last turn, or that another member has let go of meanwhile, is
  // checked with it: what it reached through that link the group reached through it, and the check of the other
  // cut stands for the ways through it.
  if (!alone || cutting_.find(&old)) return checkCut(holder, old);
  for (PtrInterface const* const target : exits) {
    if (!inGroup(*target, group)) exitDel(group, old, *target);
  }
  remove(old);
  U32 const made = newGroup();
  join(old, made);
  // What the bundle's other groups hold of it may lead back to the group.
  bundleWith(made, group);
  groups_[made].exits.reserve(std::min(exits.size(), namesUpTo(groups_[made])));
  for (PtrInterface const* const target : exits) exitIs(made, old, *target);
  for (; toHolder > 0; --toHolder) node(holder).heldBy.remove(old);
  recount(holder);
}

/// The group may no longer be one component: the next turn checks whether `holder` still reaches `old`.
void Collector::checkCut(PtrInterface const& holder, PtrInterface const& old) { addCut(hidden(&holder), old); }

/// Lists a cut for the next turn, by `holder`, hidden, or by one that has ended, with the lists of its holder's cuts
/// and of its target's.
void Collector::addCut(std::uintptr_t holder, PtrInterface const& target) {
  U32 const at = U32(cuts_.size()) + 1;
  Cut cut{holder, hidden(&target), 0, 0};
  // One insert at a time: an insert may move the entries of the table.
  if (holder != Cut::ended) cut.nextOfHolder = std::exchange(cutting_.insert(unhidden(holder), {}).first->ofHolder, at);
  cut.nextOfTarget = std::exchange(cutting_.insert(&target, {}).first->ofTarget, at);
  cuts_.push_back(cut);
  wake_ = true;
}

/// A member of a group that is not dirty ends, which only one whose last hold from the group was cut can: what its
/// storage holds of the group loses that hold, and is checked as if the holders that cut it had let go of it, and so
/// is what it let go of itself since the last turn: each way through it came in by one of those cuts.
void Collector::ended(PtrInterface const& object, U32 group) {
  std::vector<std::uintptr_t> holders, letGo;
  // The lists of its cuts give those that it made and those that let go of it.
  if (CutsOf* const listed = cutting_.find(&object)) {
    CutsOf const of = std::exchange(*listed, {});
    for (U32 at = of.ofHolder; at != 0; at = cuts_[at - 1].nextOfHolder) {
      Cut& cut = cuts_[at - 1];
      if (cut.target != Cut::gone) letGo.push_back(cut.target);
      cut.holder = Cut::ended;
      cut.target = Cut::gone;
    }
    AddressTable<Nothing>& seen = scratch_.endedCutBy;
    seen.clearKeepingRoom();
    bool byEnded = false;
    for (U32 at = of.ofTarget; at != 0; at = cuts_[at - 1].nextOfTarget) {
      Cut& cut = cuts_[at - 1];
      // One that a holder that has ended since made is handed on already.
      if (cut.target == Cut::gone) continue;
      if (cut.holder == Cut::ended) {
        if (!std::exchange(byEnded, true)) holders.push_back(Cut::ended);
      } else if (seen.insert(unhidden(cut.holder), {}).second) {
        holders.push_back(cut.holder);
      }
      cut.target = Cut::gone;
    }
  }
  if (holders.empty()) holders.push_back(Cut::ended);
  visitHeld(object, [&](PtrInterface const& target) {
    if (&target == &object) return;
    if (!inGroup(target, group)) {
      if (mayBeGrouped(target)) exitDel(group, object, target);
      return;
    }
    node(target).heldBy.remove(object);
    recount(target);
    // Listed, it cannot leave the group alone before those cuts are checked. A holder reaches itself.
    for (std::uintptr_t const holder : holders) {
      if (holder != hidden(&target)) addCut(holder, target);
    }
  });
  for (std::uintptr_t const target : letGo) {
    // Only what is grouped still lives: anything else has ended, and its address may be another's.
    Node const* const at = nodes_.find(unhidden(target));
    if (!at || at->group != group || unhidden(target) == &object) continue;
    for (std::uintptr_t const holder : holders) {
      if (holder != target) addCut(holder, *unhidden(target));
    }
  }
}

/// The storage of `holder`, a member of a group, comes to hold `now`.
void Collector::holds(PtrInterface const& holder, PtrInterface const& now) {
  U32 const group = node(holder).group;
  if (now.kivMarked(Mark::grouped)) {
    U32 const into = node(now).group;
    // Within the group, one count more.
    if (into == group) {
      node(now).heldBy.add(holder);
      return recount(now);
    }
    // From one group into another, which joins them only if the other reaches back: where the way back runs through
    // groups that name it, they are one component from now on.
    exitIs(group, holder, now);
    std::vector<U32>& joining = scratch_.joining;
    Way const way = wayTo(into, group, joining);
    if (way == Way::none) return;
    joining.push_back(group);
    if (way == Way::unsure || !unite(joining)) dirty(into);
    return;
  }
  if (now.kivIsRecord() && !now.kivIsLoose()) return adopt(holder, now);
  // A loose copy that is not in a group yet is noted already, and the look that groups it walks what it reaches.
  if (mayBeGrouped(now)) exitIs(group, holder, now);
}

} // namespace Kiv::NboAttrLog::Collection

// The collector's invariants, as the head of `Collector.h` states them, checked against the copies' marks, counts and
// storage: over the groups that a turn made or changed, in the sanitized build, and over all of them for tests.
#include <Kiv/log/copies/Collector.h>

#include <algorithm>
#include <vector>

namespace Kiv::NboAttrLog {
namespace Collection {
namespace {

void require(bool met, char const* what) {
  if (!met) throwInternalException(format("the copies' collector: %s", what));
}

} // namespace

void Collector::check() {
  Guard const guard(*this);
  Collecting const collecting;
  require(groupsAreWhole(), "a group is not a whole component: members of another reach it and are reached back");
  std::vector<U32> all;
  for (U32 group = 0; group < groups_.size(); ++group) all.push_back(group);
  checkGroups(all);
  // The other way: from the table of nodes and the lists to the groups.
  nodes_.forEach([&](PtrInterface const* object, Node const& at) {
    require(at.group < groups_.size() && at.slot < groups_[at.group].members.size() &&
                groups_[at.group].members[at.slot] == hidden(object),
            "a node is not where its group lists it");
  });
  for (U32 const free : freeGroups_) {
    Group const& group = groups_[free];
    // That it remembers no holder follows from its having no member: a group that remembers one has one member.
    require(group.members.empty() && !group.due && !group.dirty && group.heldFromOutside == 0 &&
                group.bundle == noBundle,
            "a free group is in use");
  }
  std::vector<bool> freeBundle(bundles_.size(), false), queuedBundle(bundles_.size(), false);
  for (U32 const free : freeBundles_) {
    freeBundle.at(free) = true;
    require(bundles_[free].groups.empty() && !bundles_[free].queued, "a free bundle is in use");
  }
  for (U32 const bundle : bundlesQueued_) queuedBundle.at(bundle) = true;
  for (U32 bundle = 0; bundle < bundles_.size(); ++bundle) {
    Bundle const& at = bundles_[bundle];
    require(!at.queued || queuedBundle[bundle], "a bundle that the next turn checks is not queued");
    if (freeBundle[bundle] || at.queued) continue;
    std::vector<U32> groups;
    for (U32 const group : at.groups) {
      if (groups_[group].bundle == bundle) groups.push_back(group);
    }
    std::ranges::sort(groups);
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    require(groups.size() > 1, "a bundle that is not checked has fewer than two groups");
    // A dirty group's counts are made anew by the next turn, which walks its bundle with it.
    if (std::ranges::any_of(groups, [&](U32 group) { return groups_[group].dirty; })) continue;
    for (U32 const group : groups) require(groups_[group].heldFromOutside > 0, "nothing holds a bundled group");
    if (at.heldFrom != 0) {
      PtrInterface const& heldFrom = *unhidden(at.heldFrom);
      require(heldFrom.kivMarked(Mark::grouped) && groups_[node(heldFrom).group].bundle == bundle,
              "the member that holds a bundle is not in it");
      U32 within = 0;
      for (U32 const group : groups) {
        if (group == node(heldFrom).group) continue;
        for (std::uintptr_t const key : groups_[group].members) within += countHeldIn(*unhidden(key), heldFrom);
      }
      require(within == at.heldFromWithin,
              "a bundle's count of what its groups hold of the member that holds it is not what they hold");
    }
    // Counted by a graph, not by the words of bits that a bundle's check counts by, so that a fault of those shows.
    require(componentsByGraph(groups).second == 1, "a bundle is not one component");
  }
  std::vector<bool> listedDue(groups_.size(), false), listedDirty(groups_.size(), false);
  for (Due const& due : due_) listedDue.at(due.group) = true;
  for (U32 const group : dirty_) listedDirty.at(group) = true;
  for (U32 group = 0; group < groups_.size(); ++group) {
    require(!groups_[group].due || listedDue[group], "a due group is not listed");
    require(!groups_[group].dirty || listedDirty[group], "a dirty group is not listed");
  }
  // A holder leaves its target's group only by ending, which hands its cuts on, or with the group dirty, whose cuts no
  // turn checks; nor does a target that a listed cut let go of leave the group alone.
  for (Cut const& cut : cuts_) {
    if (cut.target == Cut::gone || cut.holder == Cut::ended) continue;
    Node const* const to = nodes_.find(unhidden(cut.target));
    if (!to || groups_[to->group].dirty) continue;
    Node const* const from = nodes_.find(unhidden(cut.holder));
    require(from && from->group == to->group, "the holder of a cut of the turn is not in its target's group");
  }
}

/// Whether a cut of the turn may have parted the group, which the next turn checks: it is one component until then
/// only where none has.
bool Collector::mayHaveParted(U32 group) {
  return std::ranges::any_of(groups_[group].members,
                             [&](std::uintptr_t member) { return cutting_.find(unhidden(member)) != nullptr; });
}

/// Whether no member of a group reaches a member of another that reaches it back through the storage of members, unless
/// both lie in one bundle, a group on the way is dirty or lies in a bundle whose check searches for such a way: each
/// group is a whole component, not a piece of one.
bool Collector::groupsAreWhole() {
  Graph graph(0);
  std::vector<U32> groupOf;
  nodes_.forEach([&](PtrInterface const* object, Node const& at) {
    graph.add(*object);
    groupOf.push_back(at.group);
  });
  for (U32 at = 0; at < graph.size(); ++at) {
    forEachHeld(graph.object(at), [&](PtrInterface const& target) {
      if (U32 const* const to = graph.find(target)) graph.edge(at, *to);
    });
  }
  auto const [component, components] = graph.components(std::vector<bool>(graph.size(), true));
  // Of each component: the first group met, whether it spans others, and whether those may: all in its bundle, or one
  // dirty or in an `unsearched` bundle.
  std::vector<U32> first(components, Graph::none);
  std::vector<bool> spans(components, false), excused(components, false), sameBundle(components, true);
  for (U32 at = 0; at < graph.size(); ++at) {
    U32 const of = component[at], group = groupOf[at];
    U32 const bundle = groups_[group].bundle;
    excused[of] = excused[of] || groups_[group].dirty || (bundle != noBundle && bundles_[bundle].unsearched);
    if (first[of] == Graph::none) {
      first[of] = group;
    } else if (first[of] != group) {
      spans[of] = true;
      sameBundle[of] =
          sameBundle[of] && groups_[group].bundle != noBundle && groups_[group].bundle == groups_[first[of]].bundle;
    }
  }
  for (U32 of = 0; of < components; ++of) {
    if (spans[of] && !excused[of] && !sameBundle[of]) return false;
  }
  return true;
}

/// Whether every member of the group reaches every other through the storage of its members.
bool Collector::isOneComponent(U32 group) {
  std::vector<std::uintptr_t> const& members = groups_[group].members;
  if (members.size() < 2) return true;
  Graph graph(0);
  for (std::uintptr_t const member : members) graph.add(*unhidden(member));
  for (U32 at = 0; at < graph.size(); ++at) {
    forEachHeld(graph.object(at), [&](PtrInterface const& target) {
      if (U32 const* const to = graph.find(target)) graph.edge(at, *to);
    });
  }
  return graph.components(std::vector<bool>(graph.size(), true)).second == 1;
}

/// The invariants of the groups given, each way: whether what their members' marks and counts say holds.
void Collector::checkGroups(std::vector<U32> const& groups) {
  noted_.forEach([&](PtrInterface const* object, Nothing) {
    require(object->kivMarked(Mark::noted) && !object->kivMarked(Mark::grouped), "a noted object is unmarked");
  });
  bool const counting = !VFPtrInterface::enableThreadSafePointers;
  for (U32 const group : groups) {
    Group const& at = groups_[group];
    AddressTable<U32> inside;
    U32 markedHeld = 0, exitCount = 0;
    for (U32 slot = 0; slot < at.members.size(); ++slot) {
      PtrInterface const& member = *unhidden(at.members[slot]);
      Node const* const found = nodes_.find(&member);
      require(found && found->group == group && found->slot == slot, "a member is not where its group lists it");
      require(member.kivMarked(Mark::grouped) && !member.kivMarked(Mark::noted), "a member is not marked grouped");
      markedHeld += member.kivMarked(Mark::heldFromOutside);
      forEachHeld(member, [&](PtrInterface const& target) {
        require(!target.kivMarked(Mark::grouped) || nodes_.find(&target), "a grouped object is in no group");
        require(!target.kivIsRecord() || target.kivMarked(Mark::grouped) || target.kivMarked(Mark::noted),
                "a record of a member is in no group");
        require(!target.kivMarked(Mark::noted) || noted_.find(&target), "a noted object is not among those noted");
        require(target.kivMarked(Mark::grouped) || !mayBeGrouped(target) || target.kivMemberMayHold(),
                "an object in no group that a member holds is not flagged so");
        if (inGroup(target, group)) ++*inside.insert(&target, 0).first;
        exitCount += liesBeyond(target, group) && !leadsNowhere(member, groupOfObject(target));
      });
    }
    require(markedHeld == at.heldFromOutside, "a group's count of members held from outside is not theirs");
    require(at.dirty || mayHaveParted(group) || isOneComponent(group),
            "a group is not one component of what its members' storage holds");
    require(exitCount == at.exitCount || at.dirty, "a group's count of its exits is not what its members hold");
    // Each that it names is held and is an exit, not one that leads nowhere, and each is named no more often than it
    // is held: with the count checked above, a group that names as many as it counts names each of them. Both are told
    // by one pass over the names sorted, each run of one name counted once; one that is not held is told before one
    // named too often, wherever either lies. A dirty group's names may be of objects that have ended since, which are
    // not looked at.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> named = at.dirty ? decltype(at.exits)() : at.exits;
    std::ranges::sort(named);
    bool namedAsHeld = true;
    for (auto run = named.begin(); run != named.end();) {
      auto const next = std::find_if(run, named.end(), [&](auto const& exit) { return exit != *run; });
      PtrInterface const &holder = *unhidden(run->first), &target = *unhidden(run->second);
      U32 const count = inGroup(holder, group) && liesBeyond(target, group) ? countHeldIn(holder, target) : 0;
      require(count > 0, "a reference that a group names beyond it is not one that it holds");
      require(!leadsNowhere(holder, groupOfObject(target)), "a reference that a group names beyond it leads nowhere");
      namedAsHeld = namedAsHeld && U32(next - run) <= count;
      run = next;
    }
    require(namedAsHeld, "a group names a reference beyond it more often than it holds it");
    require(markedHeld > 0 || at.members.empty() || at.due || at.dirty, "a group that nothing holds is not due");
    require(at.heldOnlyBy == 0 || at.members.size() == 1,
            "a group that remembers the member that holds it has other members");
    require(at.bundle == noBundle ||
                (!at.members.empty() && std::ranges::count(bundles_.at(at.bundle).groups, group) > 0),
            "a bundled group is not one that its bundle names");
    for (std::uintptr_t const key : at.members) {
      PtrInterface const& member = *unhidden(key);
      U32 const* const found = inside.find(&member);
      require((found ? *found : 0) == node(member).inner() || at.dirty,
              "a member's count from its group is not what its group holds of it");
      HeldBy const& heldBy = node(member).heldBy;
      U32 listed = 0;
      heldBy.forEach([&](PtrInterface const& holder, U32 count) {
        require(at.dirty || (inGroup(holder, group) && countHeldIn(holder, member) == count),
                "a member that its node lists as a holder does not hold it so");
        listed += count;
        return true;
      });
      require(at.dirty || !heldBy.listsAll() || listed == heldBy.size(),
              "a member's node that lists all of its holders lists other than all of its references");
      if (!counting || at.dirty) continue;
      require(heldFromOutside(member, node(member).inner()) == member.kivMarked(Mark::heldFromOutside),
              "a member's mark of being held is not its count's");
    }
  }
}

} // namespace Collection

void checkCopies() { Collection::Collector::get().check(); }

} // namespace Kiv::NboAttrLog

// Writes from a group to what lies beyond it, and the joins and bundles that they make; `holds`, which hears of all
// that a member's storage comes to hold, also counts a holder more of what it comes to hold within the group. A write
// from one group into another joins them only where the other reaches back, which a search through the exits of the
// groups on the way tells, and joins nothing where both are large groups of one bundle. The groups that a write joins
// become one group, the smaller ones' members moved into the largest, where no more than one is large, and else one
// bundle, which moves no member. A write from a group of one that remembers the member that holds it is judged as that
// member's, whose group reaches it while that member still holds it. A record that a member comes to hold joins the
// member's group where it names a member of it, and is else a group of its own, joined as any other. A bundle is
// checked at the next turn after a reference into one of its groups goes, one of its groups loses its last member, a
// group made of members of its groups joins it, a reference between its groups goes, or a join bundles it: where its
// groups were one component at the last check, searches of what changed since tell whether they still are, at the cost
// of what changed; else, by the exits between its groups, it is bundled anew by their components, and one that nothing
// else holds is one group, which is due. Where one of its groups is dirty or names too few of its exits, or where a
// write between two of its large groups searched for no way back and one may run through a group beyond it, its groups
// are dirty instead, for the same turn to walk.
#include <Kiv/log/copies/Collector.h>

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace Kiv::NboAttrLog::Collection {

U32 Collector::newBundle(std::vector<U32> groups) {
  U32 bundle = 0;
  if (freeBundles_.empty()) {
    bundle = U32(bundles_.size());
    bundles_.emplace_back();
  } else {
    bundle = freeBundles_.back();
    freeBundles_.pop_back();
  }
  std::size_t members = 0;
  for (U32 const group : groups) {
    groups_[group].bundle = bundle;
    members += groups_[group].members.size();
  }
  bundles_[bundle].groups = std::move(groups);
  bundles_[bundle].members = members;
  return bundle;
}

/// Puts a group made of members of the bundle's group `into` in it, for the next turn to check: the two are one
/// component still where each reaches the other.
void Collector::bundleWith(U32 group, U32 into) {
  U32 const bundle = groups_[into].bundle;
  if (bundle == noBundle) return;
  Bundle& at = bundles_[bundle];
  at.groups.push_back(group);
  groups_[group].bundle = bundle;
  if (groups_[group].dirty || !namesAll(group)) at.known = false;
  partedWay(bundle, into, group);
  partedWay(bundle, group, into);
}

/// Frees the bundle: gives the groups that are still in it, each in a bundle no more.
std::vector<U32> Collector::unbundle(U32 bundle) {
  std::vector<U32> groups = std::move(bundles_[bundle].groups);
  std::erase_if(groups, [&](U32 group) {
    if (groups_[group].bundle != bundle) return true;
    groups_[group].bundle = noBundle;
    return false;
  });
  // Its list of parted ways keeps its room for the bundle made next in its place, as the lists of searches do.
  std::vector<std::pair<U32, U32>> parted = std::move(bundles_[bundle].parted);
  parted.clear();
  giveBackIfLarge(parted);
  bundles_[bundle] = Bundle();
  bundles_[bundle].parted = std::move(parted);
  freeBundles_.push_back(bundle);
  return groups;
}

namespace {

/// A way found from a group to the group that a search seeks, which has no place among those that it went through.
constexpr std::size_t toSought = ~std::size_t{0};

} // namespace

/// Searches for a way from the groups that `scratch_.groups` begins with to a group that `sought` tells, through the
/// storage of members of groups, and lists in `scratch_.ways` the ways that it found between the groups, by their
/// places there: tells whether it found one, none where a few steps show that every group on the way reaches no
/// further, or that it cannot tell. A way to `reachingTo`, a group known to reach what it seeks, is a way to that; the
/// search goes on through it, for the other ways that it finds are ways too, but not where `onlyThrough` tells that
/// nothing reaches what it seeks but through `reachingTo`: a group that it reaches and that reaches what is sought then
/// reaches `reachingTo` back, and lies in its component, in its bundle or beyond a dirty group. A way that runs through
/// a copy or a record in no group it does not follow, for the next turn tells of it: what a member holds in no group is
/// noted, or its end has begun (a record that a member holds is grouped or noted, and a loose copy in no group is noted
/// unless its end has begun, which either lets go of all that it holds or saves it, and a saved one is noted as its end
/// lets go of it), and it is flagged `kivMemberMayHold`; the walk that groups a noted one enters each group that it
/// reaches and that holds anything beyond it, and so groups by its components all that reaches back through it, as the
/// walk of a group that a search could not tell of would.
template <class Sought>
Collector::Way Collector::searchWays(Sought const& sought, U32 reachingTo, bool onlyThrough) {
  std::vector<U32>& groups = scratch_.groups;
  std::vector<std::pair<std::size_t, std::size_t>>& ways = scratch_.ways;
  ways.clear();
  std::size_t steps = 0;
  for (std::size_t at = 0; at < groups.size(); ++at) {
    if (groups[at] == reachingTo) {
      ways.emplace_back(at, toSought);
      if (onlyThrough) continue;
    }
    Group const& group = groups_[groups[at]];
    // A dirty group's count and names of its exits may be stale: a member that ends in it has what it named beyond
    // the group stay among those names, which may have ended since.
    if (group.dirty) return Way::unsure;
    if (group.exitCount == 0) continue;
    bool unsure = false;
    auto const follow = [&](PtrInterface const& target) {
      if (unsure) return false;
      if (!liesBeyond(target, groups[at])) return true;
      if (++steps > wayBetweenGroups) return !(unsure = true);
      // What no group holds is no way that the search need follow: the next turn walks it, and joins what reaches
      // back through it.
      if (!target.kivMarked(Mark::grouped)) return true;
      U32 const next = node(target).group;
      if (sought(next)) {
        ways.emplace_back(at, toSought);
        return true;
      }
      auto const seen = std::ranges::find(groups, next);
      ways.emplace_back(at, std::size_t(seen - groups.begin()));
      if (seen == groups.end()) groups.push_back(next);
      return true;
    };
    if (namesAll(groups[at])) {
      ++work_.searched;
      for (auto const& [holder, target] : group.exits) follow(*unhidden(target));
    } else {
      // A group that names too few is visited, each member a step and each entry of its storage another.
      for (std::size_t member = 0; member < group.members.size() && !unsure; ++member) {
        ++work_.searched;
        if (++steps > wayBetweenGroups) return Way::unsure;
        visitHeld(*unhidden(group.members[member]), [&](PtrInterface const& target) {
          if (++steps > wayBetweenGroups) return !(unsure = true);
          return follow(target);
        });
      }
    }
    if (unsure) return Way::unsure;
  }
  return std::ranges::any_of(ways, [](auto const& way) { return way.second == toSought; }) ? Way::through : Way::none;
}

/// Searches for a way from the group `from` to the group `to`, as `searchWays` does, where a way to `reachingTo` is a
/// way to `to`, and the only one where `onlyThrough`. Where it finds one, `through` gives the groups that it went
/// through that reach `to`, `from` first; else it is left empty.
Collector::Way Collector::wayTo(U32 from, U32 to, std::vector<U32>& through, U32 reachingTo, bool onlyThrough) {
  through.clear();
  // Its lists keep their room from one search to the next: a search takes a few steps, and a write makes one.
  scratch_.groups.assign(1, from);
  if (searchWays([to](U32 group) { return group == to; }, reachingTo, onlyThrough) == Way::unsure) return Way::unsure;
  return throughWays(through);
}

/// Of the groups that a search for a way went through and the ways between them that it found, gives in `through`
/// those that reach what it sought, directly or through others that do, the first first: none where it does not.
Collector::Way Collector::throughWays(std::vector<U32>& through) {
  std::vector<U32> const& groups = scratch_.groups;
  std::vector<std::pair<std::size_t, std::size_t>> const& ways = scratch_.ways;
  if (std::ranges::none_of(ways, [](auto const& way) { return way.second == toSought; })) return Way::none;
  std::vector<bool>& reaching = scratch_.reachingGroups;
  reaching.assign(groups.size(), false);
  for (bool more = true; more;) {
    more = false;
    for (auto const& [at, next] : ways) {
      if (!reaching[at] && (next == toSought || reaching[next])) more = reaching[at] = true;
    }
  }
  // Each group but the first was found by a way from one found before it, so the first reaches what any of them does.
  for (std::size_t at = 0; at < groups.size(); ++at) {
    if (reaching[at]) through.push_back(groups[at]);
  }
  return Way::through;
}

/// Makes one component of `joining`, groups each of which reaches the next and the last the first, and of the bundles
/// that they are in: where no more than one of them is large, they become one group, bundled with the other groups of
/// those bundles, if any, and else all are one bundle of groups that move no member; a bundle made so, the next turn
/// checks. None of `joining` may be dirty, and each must name all of its `exitCount`. Tells whether it could.
bool Collector::unite(std::vector<U32> const& joining) {
  for (U32 const group : joining) {
    if (groups_[group].dirty || !namesAll(group)) return false;
  }
  std::vector<U32> united;
  united.reserve(joining.size());
  for (U32 const group : joining) {
    U32 const bundle = groups_[group].bundle;
    if (bundle == noBundle) {
      united.push_back(group);
    } else {
      std::ranges::copy(unbundle(bundle), std::back_inserter(united));
    }
  }
  if (std::ranges::count_if(joining, [&](U32 group) { return groups_[group].members.size() > largeGroup; }) < 2) {
    merge(joining);
    std::erase_if(united, [&](U32 group) { return groups_[group].members.empty(); });
  }
  if (united.size() > 1) queueBundle(newBundle(std::move(united)));
  return true;
}

/// Makes one group of `joining`, groups each of which reaches the next and the last the first, and so one component:
/// the largest keeps its members, and the others' move to it, whose storage is not visited. The references between
/// them are counts within it from then on, which their `exits` tell; so none of them may be dirty, and each must name
/// all of its `exitCount`, as `unite` and a bundle's check see to.
void Collector::merge(std::vector<U32> const& joining) {
  for (U32 const group : joining) heldOnlyByNoMore(group);
  auto const isJoining = [&](U32 group) { return std::ranges::find(joining, group) != joining.end(); };
  U32 const into = *std::ranges::max_element(joining, {}, [&](U32 group) { return groups_[group].members.size(); });
  groups_[into].counted = false;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> exits;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> within;
  for (U32 const group : joining) {
    for (auto const& exit : groups_[group].exits) {
      PtrInterface const& target = *unhidden(exit.second);
      if (target.kivMarked(Mark::grouped) && isJoining(node(target).group)) {
        within.push_back(exit);
      } else {
        exits.push_back(exit);
      }
    }
  }
  Group& merged = groups_[into];
  for (U32 const group : joining) {
    if (group == into || groups_[group].members.empty()) continue;
    Group moving = std::move(groups_[group]);
    freeGroup(group);
    for (std::uintptr_t const member : moving.members) {
      Node& at = node(*unhidden(member));
      at.group = into;
      at.slot = U32(merged.members.size());
      merged.members.push_back(member);
    }
    work_.moved += moving.members.size();
    merged.heldFromOutside += moving.heldFromOutside;
  }
  merged.exitCount = U32(exits.size());
  if (exits.size() > namesUpTo(merged)) exits.resize(namesUpTo(merged));
  merged.exits = std::move(exits);
  for (auto const& [holder, target] : within) {
    node(*unhidden(target)).heldBy.add(*unhidden(holder));
    recount(*unhidden(target));
  }
}

/// The storage of `holder`, a member of `group`, comes to hold `now`: within the group, a holder more of it; beyond it,
/// an exit, and the join that it makes where the other reaches back; a record not loose yet, adopted.
void Collector::holds(PtrInterface const& holder, PtrInterface const& now, U32 group) {
  if (now.kivMarked(Mark::grouped)) {
    Node& to = node(now);
    U32 const into = to.group;
    // Within the group, one count more.
    if (into == group) {
      to.heldBy.add(holder);
      return recount(now);
    }
    exitIs(group, holder, now, into);
    return joinWhereReachedBack(group, into);
  }
  if (now.kivIsRecord() && !now.kivIsLoose()) return adopt(holder, now);
  // A loose copy that is not in a group yet is noted already, and the turn that groups it walks what it reaches.
  if (mayBeGrouped(now)) exitIs(group, holder, now, noGroup);
}

/// A member of `group` has come to hold one of the group `into`, which `exitIs` has counted: that joins them only if
/// the other reaches back, and where the way back runs through groups that name it, they are one component from now
/// on.
void Collector::joinWhereReachedBack(U32 group, U32 into) {
  // Two large groups of one bundle are one component already, or, where the bundle is queued, its check tells by
  // their exits, this one with them, and after a join they would still be bundled: a search for a way back would follow
  // what each names of the other, write after write. A small one would join the other's members.
  U32 const bundle = groups_[group].bundle;
  auto const large = [&](U32 one) { return groups_[one].members.size() > largeGroup; };
  // Where the writes of the turn may have parted the bundle, a way back may run through a group beyond it, which is
  // not among those that its check counts: the check searches for one, from what its groups name beyond it.
  auto const searchBeyond = [&](U32 of) {
    Bundle& at = bundles_[of];
    at.unsearched = at.unsearched || (at.queued && (!at.known || !at.parted.empty()));
  };
  if (bundle != noBundle && bundle == groups_[into].bundle && large(group) && large(into)) return searchBeyond(bundle);
  // A group of one that the member which it remembers still holds is reached from that member's group: its write is
  // judged as one of that member's, whose way back is its way back, and where that member's group and the other are
  // large groups of one bundle, it is in their component, which the bundle's check tells. Whether that member still
  // holds it is looked at only where the judgement counts on it.
  U32 const reaching = heldOnlyByGroup(group);
  U32 const bundled = reaching == noGroup ? noBundle : groups_[reaching].bundle;
  if (bundled != noBundle && bundled == groups_[into].bundle && large(reaching) && large(into) &&
      (bundle == noBundle || bundle == bundled) && heldStill(group)) {
    searchBeyond(bundled);
    if (bundle == noBundle) bundleWith(group, into);
    return;
  }
  std::vector<U32>& joining = scratch_.joining;
  // A record is held by no storage but its collection's, whose group is the only way to it.
  bool const onlyThrough = reaching != noGroup && unhidden(groups_[group].members.front())->kivIsRecord();
  Way way = wayTo(into, group, joining, reaching, onlyThrough);
  if (way == Way::through && std::ranges::find(joining, reaching) != joining.end() && !heldStill(group)) {
    way = wayTo(into, group, joining);
  }
  if (way == Way::none) return;
  joining.push_back(group);
  if (way == Way::unsure || !unite(joining)) dirty(into);
}

/// A record that a member's storage has come to hold joins the member's group where it names a member of it, and what
/// it names is then told as what a member holds, which joins that group where it reaches back. Else it makes a group
/// of its own, also where it names nothing yet, so that what it comes to hold is told too, and what it names is told
/// as what that group holds: a way back from another group runs through the holder's group to the record, and so joins
/// the record's group and all on the way into one component, as any write between groups does. A record that names a
/// loose copy or a record not grouped yet is left to the next turn, which groups it.
void Collector::adopt(PtrInterface const& holder, PtrInterface const& record) {
  U32 const group = node(holder).group;
  bool joins = false, loose = false;
  std::vector<PtrInterface const*> targets;
  visitHeld(record, [&](PtrInterface const& target) {
    if (inGroup(target, group)) {
      joins = true;
    } else if (!target.kivMarked(Mark::grouped) && (target.kivIsLoose() || target.kivIsRecord())) {
      loose = true;
    }
    targets.push_back(&target);
  });
  record.kivLooseMarkIs(true);
  if (loose) {
    exitIs(group, holder, record);
    return note(record);
  }
  if (joins) {
    HeldBy heldBy;
    heldBy.add(holder);
    join(record, group, std::move(heldBy));
    for (PtrInterface const* const target : targets) holds(record, *target);
    return;
  }
  // Only what the holder's group holds reaches the record, which reaches none of that group itself: a group of one that
  // its holder alone holds, which it remembers, so that a write from it is judged as one of that holder's. What it
  // holds beyond it is counted first, so that where it holds any, its holder's reference to it stays an exit of the
  // holder's group, and remembering the holder takes no look at the holder's storage.
  exitIs(group, holder, record);
  U32 const made = newGroup();
  join(record, made);
  for (PtrInterface const* const target : targets) {
    if (mayBeGrouped(*target)) exitIs(made, record, *target);
  }
  heldOnlyByIs(made, holder, 1);
  for (PtrInterface const* const target : targets) {
    U32 const from = node(record).group, into = groupOfObject(*target);
    if (into != noGroup && into != from) joinWhereReachedBack(from, into);
  }
}

/// Gives `visit` each reference that the exits of `group` name to another of `groups`, sorted, with that one's place.
template <class Visit>
void Collector::forEachBetween(U32 group, std::vector<U32> const& groups, Visit const& visit) {
  for (auto const& exit : groups_[group].exits) {
    PtrInterface const& target = *unhidden(exit.second);
    if (!target.kivMarked(Mark::grouped)) continue;
    U32 const into = node(target).group;
    auto const found = std::ranges::lower_bound(groups, into);
    if (into != group && found != groups.end() && *found == into) visit(U32(found - groups.begin()), target);
  }
}

/// The components of `groups`, sorted, by the references between them that they name, as a graph of them finds them:
/// each group's, numbered from 0, and how many.
std::pair<std::vector<U32>, U32> Collector::componentsByGraph(std::vector<U32> const& groups) {
  U32 const count = U32(groups.size());
  Graph graph(0);
  for (U32 const group : groups) graph.add(*unhidden(groups_[group].members.front()));
  for (U32 at = 0; at < count; ++at) {
    forEachBetween(groups[at], groups, [&](U32 to, PtrInterface const&) { graph.edge(at, to); });
  }
  return graph.components(std::vector<bool>(count, true));
}

/// The components of `groups`, sorted, by the references between them that they name: each group's, numbered from
/// 0, and how many, or none where they are one. Up to 32 groups, what each reaches is a word of bits.
std::pair<std::vector<U32>, U32> Collector::componentsOf(std::vector<U32> const& groups) {
  U32 const count = U32(groups.size());
  constexpr U32 inAWord = std::numeric_limits<U32>::digits;
  if (count > inAWord) return componentsByGraph(groups);
  std::array<U32, inAWord> reach{};
  for (U32 at = 0; at < count; ++at) {
    reach[at] = 1U << at;
    forEachBetween(groups[at], groups, [&](U32 to, PtrInterface const&) { reach[at] |= 1U << to; });
  }
  for (bool more = true; more;) {
    more = false;
    for (U32 at = 0; at < count; ++at) {
      U32 closed = reach[at];
      for (U32 bits = reach[at]; bits != 0; bits &= bits - 1) closed |= reach[std::countr_zero(bits)];
      more = more || closed != reach[at];
      reach[at] = closed;
    }
  }
  U32 const all = count == inAWord ? ~U32{0} : (1U << count) - 1;
  if (std::all_of(reach.begin(), reach.begin() + count, [&](U32 bits) { return bits == all; })) {
    return {std::vector<U32>(), 1};
  }
  std::vector<U32> component(count, Graph::none);
  U32 components = 0;
  for (U32 at = 0; at < count; ++at) {
    if (component[at] != Graph::none) continue;
    for (U32 other = at; other < count; ++other) {
      if ((reach[at] >> other & 1) != 0 && (reach[other] >> at & 1) != 0) component[other] = components;
    }
    ++components;
  }
  return {std::move(component), components};
}

/// Whether something beyond the groups of a bundle, sorted, holds them: nothing (`nullopt`) where nothing holds them
/// but each other; else a member of them that is held so where one that the others name is, hidden, with the
/// references to it that members of its other groups hold, told by its count, and else the member 0 and a count of 0,
/// where a group has more members held from outside than the others name. Its cost is what the groups name of each
/// other, not what they hold: which member of such a group is held from outside only a visit of its members tells.
std::optional<std::pair<std::uintptr_t, U32>> Collector::bundleHeldFrom(std::vector<U32> const& groups) {
  std::vector<PtrInterface const*>& fromOthers = scratch_.fromOthers;
  fromOthers.clear();
  for (U32 const group : groups) {
    forEachBetween(group, groups, [&](U32, PtrInterface const& target) { fromOthers.push_back(&target); });
  }
  std::ranges::sort(fromOthers);
  // Of each group, the members held from outside it that are held from outside the bundle too, as far as known.
  std::vector<U32>& held = scratch_.heldOf;
  held.resize(groups.size());
  for (std::size_t at = 0; at < groups.size(); ++at) held[at] = groups_[groups[at]].heldFromOutside;
  for (auto at = fromOthers.begin(); at != fromOthers.end();) {
    PtrInterface const& target = **at;
    auto const next = std::find_if(at, fromOthers.end(), [&](PtrInterface const* from) { return from != &target; });
    if (target.kivMarked(Mark::heldFromOutside)) {
      if (heldFromOutside(target, node(target).inner() + U32(next - at))) {
        return std::pair{hidden(&target), U32(next - at)};
      }
      --held[std::ranges::lower_bound(groups, node(target).group) - groups.begin()];
    }
    at = next;
  }
  if (std::ranges::none_of(held, [](U32 count) { return count > 0; })) return std::nullopt;
  return std::pair<std::uintptr_t, U32>{0, 0};
}

/// Whether `from`, a group of a bundle that no check has to count whole, reaches `to`, another, by the exits between
/// the bundle's groups, within `bundleSearch` steps together with those that `steps` counts.
bool Collector::reachesInBundle(U32 from, U32 to, std::size_t& steps) {
  U32 const bundle = groups_[from].bundle;
  std::vector<U32>& found = scratch_.bundleFound;
  found.assign(1, from);
  groups_[from].foundInBundle = true;
  bool reached = false, unsure = false;
  for (std::size_t at = 0; at < found.size() && !reached && !unsure; ++at) {
    ++work_.searched;
    for (auto const& [holder, exit] : groups_[found[at]].exits) {
      if (++steps > bundleSearch) {
        unsure = true;
        break;
      }
      PtrInterface const& target = *unhidden(exit);
      if (!target.kivMarked(Mark::grouped)) continue;
      U32 const into = node(target).group;
      if (into == to) {
        reached = true;
        break;
      }
      if (groups_[into].bundle == bundle && !groups_[into].foundInBundle) {
        groups_[into].foundInBundle = true;
        found.push_back(into);
      }
    }
  }
  for (U32 const group : found) groups_[group].foundInBundle = false;
  return reached;
}

/// Whether the bundle is one component still, and held from outside, by what changed since its last check: its groups
/// were one component then, none has since come to be dirty, to name too few of its exits or to have no member, and
/// its writes have let go of no more ways between them than it lists (`known`); each way that it lists as parted still
/// leads from its first group to its second; and the member that held it from outside still is held by more than its
/// group and the bundle's other groups hold of it, or another is found. Where it cannot tell so, the check counts the
/// whole bundle.
bool Collector::staysBundled(U32 bundle) {
  Bundle& at = bundles_[bundle];
  bool stays = at.known;
  std::size_t steps = 0;
  // While it is `known`, both groups of each way that it lists are its own: a group leaves it only as it is freed,
  // which clears `known`, or as it is unbundled, which empties the list.
  for (auto const& [from, to] : at.parted) {
    stays = stays && reachesInBundle(from, to, steps);
    if (!stays) break;
  }
  // Its list keeps its room for the next writes.
  at.parted.clear();
  if (!stays) return false;
  if (at.heldFrom != 0) {
    PtrInterface const& member = *unhidden(at.heldFrom);
    if (heldFromOutside(member, node(member).inner() + at.heldFromWithin)) return true;
  }
  std::vector<U32> groups;
  for (U32 const group : at.groups) {
    if (groups_[group].bundle == bundle) groups.push_back(group);
  }
  std::ranges::sort(groups);
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  work_.searched += groups.size();
  auto const heldFrom = bundleHeldFrom(groups);
  if (!heldFrom) return false;
  std::tie(at.heldFrom, at.heldFromWithin) = *heldFrom;
  return true;
}

/// Whether a group beyond the bundle that one of its groups names may reach back into it, as `searchWays` finds from
/// all of those: a write between two of its large groups, while the turn's writes may have parted it, searched for no
/// way back, and one that runs through a group beyond it is not among the ways between its groups that its check
/// counts. Also where a group of it is dirty or names too few of its exits, whose check walks it anyway.
bool Collector::reachedFromBeyond(U32 bundle) {
  auto const inBundle = [&](U32 group) { return groups_[group].bundle == bundle; };
  std::vector<U32>& beyond = scratch_.groups;
  beyond.clear();
  for (U32 const group : bundles_[bundle].groups) {
    if (!inBundle(group)) continue;
    if (groups_[group].dirty || !namesAll(group)) return true;
    ++work_.searched;
    for (auto const& [holder, exit] : groups_[group].exits) {
      PtrInterface const& target = *unhidden(exit);
      // What no group holds is no way back, for the reason that `searchWays` gives: it is noted, or its end has begun,
      // and the walk that groups it joins what reaches back through it.
      if (!target.kivMarked(Mark::grouped)) continue;
      U32 const next = node(target).group;
      if (!inBundle(next) && std::ranges::find(beyond, next) == beyond.end()) beyond.push_back(next);
    }
  }
  return searchWays(inBundle) != Way::none;
}

/// Checks the bundles that may have changed: one through a group beyond which a write within it may have closed a way
/// back has its groups walked; one that stays one component and held from outside by what changed since its last check
/// stays as it is; any other is bundled anew by the components of its groups, which the references between them tell.
/// One that nothing else holds is one group, due; where a group is dirty or names fewer than all its `exitCount`, all
/// are walked again, in the same turn.
void Collector::checkBundles(std::vector<U32>& changed) {
  std::vector<U32> queued;
  queued.swap(bundlesQueued_);
  for (U32 const bundle : queued) {
    if (!std::exchange(bundles_[bundle].queued, false)) continue;
    bool const closed = std::exchange(bundles_[bundle].unsearched, false) && reachedFromBeyond(bundle);
    if (!closed && staysBundled(bundle)) continue;
    std::vector<U32> groups = unbundle(bundle);
    work_.searched += groups.size();
    // A way back through a group beyond it: the walk of its groups groups that one with them.
    if (closed) {
      for (U32 const group : groups) dirty(group);
      continue;
    }
    // What remains may be one group: the others have gone, or a join gave one of them twice.
    if (groups.size() < 2) continue;
    std::ranges::sort(groups);
    if (std::ranges::any_of(groups, [&](U32 group) { return groups_[group].dirty || !namesAll(group); })) {
      for (U32 const group : groups) dirty(group);
      continue;
    }
    auto const [component, components] = componentsOf(groups);
    if (components == 1) {
      rebundle(std::move(groups), changed);
      continue;
    }
    // Each group its own component, none is bundled.
    if (components == groups.size()) continue;
    std::vector<std::vector<U32>> bundled(components);
    for (U32 at = 0; at < groups.size(); ++at) bundled[component[at]].push_back(groups[at]);
    for (std::vector<U32>& each : bundled) {
      if (each.size() > 1) rebundle(std::move(each), changed);
    }
  }
  // The list keeps its room for the next turn's.
  queued.clear();
  if (bundlesQueued_.empty()) bundlesQueued_.swap(queued);
}

/// Bundles `groups`, sorted and one component, unless nothing holds them but each other: then they are one group,
/// due.
void Collector::rebundle(std::vector<U32> groups, std::vector<U32>& changed) {
  if (auto const heldFrom = bundleHeldFrom(groups)) {
    Bundle& made = bundles_[newBundle(std::move(groups))];
    made.known = true;
    std::tie(made.heldFrom, made.heldFromWithin) = *heldFrom;
    return;
  }
  merge(groups);
  for (U32 const group : groups) {
    if (!groups_[group].members.empty()) changed.push_back(group);
  }
}

} // namespace Kiv::NboAttrLog::Collection

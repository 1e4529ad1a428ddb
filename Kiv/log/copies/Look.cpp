// The turn. A look judges the turn's cuts and the bundles queued, then walks what is not grouped yet, the copies that a
// mount leaves loose, and the dirty groups, with everything that they reach but groups (or bundles) that hold nothing
// beyond them, which are in no cycle with them, and but any group where no dirty group is walked and nothing that it
// walked may be held by a member; what it walked is grouped anew by its components. Groups that are due are checked
// against storage, or against the counts of the walk that made them in this turn, and what nothing holds from outside
// ends, with what an end lets go of in the same turn. Here too is the collector's public face, `watchCopy` and
// `collectorWork`, with the making of the pipe through which other threads wake the loop, once the loop's thread is
// known; `watchCopy` also counts, as exits of their groups, what the parent of an entity that comes to be a copy, and
// the parent's records under its name, hold of it.
#include <Kiv/log/copies/Collector.h>
#include <Kiv/system/Log.h>

#include <algorithm>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace Kiv::NboAttrLog {
namespace Collection {

namespace {

constinit LogHandle miscounted("KIV_COPIES_MISCOUNTED", logError, "%s",
                               "The attribute log found copies whose references it could not account for, and kept "
                               "them",
                               ContactSupport);

} // namespace

void Collector::watch(Entity& copy) {
  if (loopThread_ == std::thread::id()) {
    loopThread_ = std::this_thread::get_id();
    // Threads may come to share counts later, and then a copy that another thread lets go of wakes the loop.
    try {
      waker_.store(new Waker(*this), std::memory_order_release); // Never destroyed, as the collector is not.
    } catch (...) {
      reportException("the watch of copies that other threads let go of");
    }
  }
  Entity::Ptr const parent = copy.parent();
  copy.kivIsCopyIs(true);
  // An entity that arrives in pieces is made in its parent before it is a copy, and so it was no reference beyond the
  // groups of what holds it then, which it is now: the parent, and the records of the parent's under its name, where
  // the parent's own code enters what it holds by name. Each is found by a lookup of its own, so that an arrival costs
  // the same however many the parent holds.
  if (!parent || !parent->kivMarked(Mark::grouped)) return;
  Name const name = copy.name();
  change([&] {
    if (!parent->kivMarked(Mark::grouped) || copy.kivMarked(Mark::grouped)) return;
    auto const countExits = [&](PtrInterface const& holder) {
      if (!holder.kivMarked(Mark::grouped)) return;
      U32 const group = node(holder).group;
      for (U32 held = countHeld(holder, copy); held > 0; --held) exitIs(group, holder, copy);
    };
    countExits(*parent);
    for (HeldOps const* storage : parent->fwkType()->heldStorage()) {
      ++work_.visited;
      if (PtrInterface const* const record = storage->recordUnder(static_cast<PtrInterface*>(parent.ptr()), name)) {
        countExits(*record);
      }
    }
  });
}

CollectorWork Collector::work() {
  Guard const guard(*this);
  return work_;
}

/// Groups the copies that may have changed, ends those that nothing holds, and lets go of the rest.
void Collector::look() {
  // What a hook that serves the loop notes waits for the next turn, once this look is over.
  if (looking_) return void(lookAgain_ = true);
  looking_ = true;
  struct Over {
    bool& looking;
    ~Over() { looking = false; }
  } const over{looking_};
  // What an end lets go of may leave more unheld, which goes in the same turn.
  for (bool more = true; more;) {
    std::vector<Reference> live, ending;
    std::vector<U32> counts;
    {
      Guard const guard(*this);
      Collecting const collecting;
      // The groups that the turn makes or changes, which the sanitized build checks once it is over.
      std::vector<U32> changed;
      // Cuts first, which may part groups and make some dirty, then bundles, whose groups those may be, then the walk
      // of what is dirty or new, and last the groups that any of them made due.
      checkCuts(changed);
      checkBundles(changed);
      regroup(live, ending, counts, changed);
      endDue(ending, counts, changed);
      if constexpr (checking) checkGroups(changed);
    }
    // Each release recounts its copy, as any does, whatever other threads did meanwhile.
    live.clear();
    if (ending.empty()) break;
    end(ending, counts);
    Guard const guard(*this);
    more = !due_.empty() || !noted_.empty() || !dirty_.empty() || !bundlesQueued_.empty();
  }
  {
    Guard const guard(*this);
    for (U32 const group : counted_) groups_[group].counted = false;
    counted_.clear();
    nodes_.trim();
    noted_.trim();
    giveBackIfLarge(counted_);
    giveBackIfLarge(cuts_);
    giveBackIfLarge(bundlesQueued_);
    scratch_.trim();
    if (nodes_.empty() && noted_.empty()) {
      giveBack(groups_);
      giveBack(freeGroups_);
      giveBack(due_);
      giveBack(dirty_);
      giveBack(cuts_);
      giveBack(bundles_);
      giveBack(freeBundles_);
      giveBack(bundlesQueued_);
      giveBack(counted_);
      cutting_.clear();
      scratch_ = Scratch();
    }
  }
  if (std::exchange(lookAgain_, false)) turn_.schedule();
}

/// Takes a reference to the object for a look, unless its end has begun.
bool Collector::take(PtrInterface const& object, std::vector<Reference>& taken) {
  if (object.kivEnds() || !object.kivReferencesIncUnlessNone()) return false;
  taken.push_back(Reference::adopt(const_cast<PtrInterface*>(&object)));
  return true;
}

/// Of the groups that are due, those that nothing holds from outside still are checked against storage, or where a
/// walk of this turn counted it (`Group::counted`), against that walk's counts, and go, with `counts` giving the
/// references that each member has then. One whose counts do not add up, or that this process keeps by a member's
/// nondestructing flag or whose end it puts off, is looked at again.
void Collector::endDue(std::vector<Reference>& ending, std::vector<U32>& counts, std::vector<U32>& changed) {
  std::vector<Due> due;
  due.swap(due_);
  for (Due const& each : due) {
    U32 const group = each.group;
    if (!std::exchange(groups_[group].due, false) || groups_[group].heldFromOutside > 0 || groups_[group].dirty)
      continue;
    std::vector<std::uintptr_t> const members = groups_[group].members;
    work_.taken += members.size();
    changed.push_back(group);
    // Where a walk of this turn counted the references within the group, and they are all that each member has, it
    // goes by those counts. They add up unless a thread has yet to tell a write, as the check against storage then
    // tells. A member that this process keeps by its flag or whose end it puts off needs no look of its own: it joined
    // the group in this turn, which counted it held from outside (`heldFromOutside`), as every recount since has, so
    // the group is not due. The flag is set through a reference to the member, whose release recounts it, and the list
    // of ends put off holds a reference that no storage does, which the counts show.
    bool const counted = groups_[group].counted && std::ranges::all_of(members, [&](std::uintptr_t member) {
                           PtrInterface const& object = *unhidden(member);
                           return object.references() == node(object).inner();
                         });
    AddressTable<U32> inside;
    auto const fromInside = [&](PtrInterface const& object) {
      if (counted) return node(object).inner();
      U32 const* const found = inside.find(&object);
      return found ? *found : 0;
    };
    if (!counted) {
      work_.walked += members.size();
      for (std::uintptr_t const member : members) {
        visitHeld(*unhidden(member), [&](PtrInterface const& target) {
          if (inGroup(target, group)) ++*inside.insert(&target, 0).first;
        });
      }
      // More references than storage shows is a take that another thread has yet to tell, where threads share
      // counts, and else a write that was not told; fewer, a fault. Either way the group is looked at again.
      U32 fewer = 0;
      bool const holdsOnlyItself = std::ranges::all_of(members, [&](std::uintptr_t member) {
        PtrInterface const& object = *unhidden(member);
        U32 const references = object.references(), within = fromInside(object);
        bool const kept = keptOrPutOff(object);
        fewer += references < within;
        fewer += references > within && !kept && !VFPtrInterface::enableThreadSafePointers;
        return references == within && !kept;
      });
      if (!holdsOnlyItself) {
        report(fewer);
        dirty(group);
        continue;
      }
    }
    for (std::uintptr_t const member : members) {
      PtrInterface const& object = *unhidden(member);
      U32 const within = fromInside(object);
      remove(object);
      if (take(object, ending)) counts.push_back(within + 1);
    }
  }
}

/// Walks the copies that are noted and the groups that are dirty, with all that they reach, groups too, but for groups
/// or bundles that hold nothing beyond them, and for any group where none may reach back (`walkLoose`), and groups it
/// by its components; gives in `ending` what nothing holds, with the references that each has, and in `live` the
/// look's own references to the rest.
void Collector::regroup(std::vector<Reference>& live, std::vector<Reference>& ending, std::vector<U32>& counts,
                        std::vector<U32>& changed) {
  if (noted_.empty() && dirty_.empty()) return;
  Walk walk;
  walkLoose(walk);
  U32 wrong = 0;
  std::vector<bool> const isLive = walk.graph.live(wrong);
  report(wrong);
  // Where nothing is held, as after a mount has ended, nothing is grouped.
  if (std::find(isLive.begin(), isLive.end(), true) == isLive.end()) {
    ending.reserve(ending.size() + walk.graph.size());
    counts.reserve(counts.size() + walk.graph.size());
    for (U32 at = 0; at < walk.graph.size(); ++at) {
      ending.push_back(std::move(walk.taken[at]));
      counts.push_back(walk.graph.inside(at) + 1);
    }
    return;
  }
  groupWalked(walk, isLive, live, ending, counts, changed);
}

/// Takes the object into the walk, unless its end has begun: gives its place in the walk's graph.
std::optional<U32> Collector::enter(Walk& walk, PtrInterface const& object) {
  if (U32 const* const at = walk.graph.find(object)) return *at;
  if (!take(object, walk.taken)) return std::nullopt;
  ++work_.taken;
  return walk.graph.add(object);
}

/// A group that the walk reaches is walked whole, and grouped anew: its members leave it all at once. Its bundle ends,
/// and the walk reaches those of the bundle's groups that are one component with it too.
void Collector::dissolve(Walk& walk, U32 group) {
  if (groups_[group].bundle != noBundle) unbundle(groups_[group].bundle);
  std::vector<std::uintptr_t> const members = disband(group);
  walk.expect(members.size());
  for (std::uintptr_t const member : members) enter(walk, *unhidden(member));
}

/// Whether the bundle's groups hold nothing beyond it, each naming all that it holds beyond it; `known` keeps the
/// answers of a walk, which breaks up no bundle that it finds so.
bool Collector::reachesNoFurther(U32 bundle, std::vector<std::optional<bool>>& known) {
  if (bundle == noBundle) return false;
  if (known.size() <= bundle) known.resize(bundle + 1);
  if (!known[bundle]) {
    // No group is dirty here: the walk dissolved each that was, and ended its bundle, before its first step.
    known[bundle] = std::ranges::all_of(bundles_[bundle].groups, [&](U32 group) {
      Group const& at = groups_[group];
      return at.bundle != bundle ||
             (namesAll(group) && std::ranges::all_of(at.exits, [&](auto const& exit) {
                PtrInterface const& target = *unhidden(exit.second);
                return target.kivMarked(Mark::grouped) && groups_[node(target).group].bundle == bundle;
              }));
    });
  }
  return *known[bundle];
}

/// Enters the noted copies and the dirty groups, and walks all that they reach but groups, or bundles, that hold
/// nothing beyond them, which are in no cycle with what the walk reaches. A group that holds something beyond it is
/// walked too only where it may reach back: where a member of a group may hold what the walk entered (its flag
/// `kivMemberMayHold`), or where a dirty group is walked, whose members groups beyond may hold. Until the walk knows,
/// references to such groups wait, and else they are references beyond what it walked, as to any other group.
void Collector::walkLoose(Walk& walk) {
  walk.expect(noted_.size());
  noted_.forEach([&](PtrInterface const* object, Nothing) {
    object->kivMarkIs(Mark::noted, false);
    enter(walk, *object);
  });
  noted_.clear();
  bool mayBeReachedBack = false;
  std::vector<U32> dirty;
  dirty.swap(dirty_);
  for (U32 const group : dirty) {
    if (std::exchange(groups_[group].dirty, false)) {
      dissolve(walk, group);
      mayBeReachedBack = true;
    }
  }
  Graph& graph = walk.graph;
  std::vector<std::pair<U32, PtrInterface const*>> waiting;
  // While the walk is at a node, its references are edges; those that waited are told late.
  bool late = false;
  auto const edge = [&](U32 from, U32 to) { late ? graph.lateEdge(from, to) : graph.edge(from, to); };
  auto const step = [&](U32 at, PtrInterface const& target) {
    if (target.kivMarked(Mark::grouped)) {
      U32 const group = node(target).group;
      if (groups_[group].exitCount == 0 || reachesNoFurther(groups_[group].bundle, walk.bundleReach)) {
        return void(walk.outward.emplace_back(at, &target));
      }
      if (!mayBeReachedBack) return void(waiting.emplace_back(at, &target));
      dissolve(walk, group);
    }
    if (U32 const* const to = graph.find(target)) return edge(at, *to);
    if (target.kivIsRecord() && !target.kivIsLoose()) target.kivLooseMarkIs(true);
    if (target.kivIsLoose()) {
      if (std::optional<U32> const to = enter(walk, target)) return edge(at, *to);
    }
    if (mayBeGrouped(target)) walk.outward.emplace_back(at, &target);
  };
  for (U32 at = 0, looked = 0;;) {
    for (; at < graph.size(); ++at) {
      ++work_.walked;
      visitHeld(graph.object(at), [&](PtrInterface const& target) { step(at, target); });
    }
    if (waiting.empty()) return;
    for (; !mayBeReachedBack && looked < graph.size(); ++looked) {
      mayBeReachedBack = graph.object(looked).kivMemberMayHold();
    }
    if (!mayBeReachedBack) return void(walk.outward.insert(walk.outward.end(), waiting.begin(), waiting.end()));
    late = true;
    for (auto const& [from, target] : std::exchange(waiting, {})) step(from, *target);
    late = false;
  }
}

/// Makes a group of each live component of what the walk found, and gives what nothing holds to end.
void Collector::groupWalked(Walk& walk, std::vector<bool> const& isLive, std::vector<Reference>& live,
                            std::vector<Reference>& ending, std::vector<U32>& counts, std::vector<U32>& changed) {
  Graph& graph = walk.graph;
  auto const found = graph.components(isLive);
  std::vector<U32> const& component = found.first;
  U32 const components = found.second;
  std::vector<U32> sizes(components, 0);
  U32 inComponents = 0;
  for (U32 at = 0; at < graph.size(); ++at) {
    if (component[at] == Graph::none) continue;
    ++sizes[component[at]];
    ++inComponents;
  }
  std::vector<U32> groupOf(components);
  for (U32 made = 0; made < components; ++made) {
    groupOf[made] = newGroup();
    groups_[groupOf[made]].members.reserve(sizes[made]);
    changed.push_back(groupOf[made]);
  }
  nodes_.reserve(inComponents);
  // Every edge within a component names its holder at its target.
  std::vector<HeldBy> heldBy = graph.heldByWithin(component);
  for (U32 at = 0; at < graph.size(); ++at) {
    if (!isLive[at]) {
      ending.push_back(std::move(walk.taken[at]));
      counts.push_back(graph.inside(at) + 1);
      continue;
    }
    // The look's own reference holds it from outside its group until the look lets go of it, which recounts it.
    join(graph.object(at), groupOf[component[at]], std::move(heldBy[at]));
    live.push_back(std::move(walk.taken[at]));
  }
  exitsOfComponents(graph, component, groupOf, walk.outward);
}

/// Of objects that end together, each once, those that something beyond them reaches now, moved to the front: gives
/// how many.
std::size_t Collector::keepLive(std::span<Reference> batch) {
  Graph graph(1);
  U64 visited = 0;
  for (Reference const& object : batch) graph.add(*object);
  for (U32 node = 0; node < batch.size(); ++node) {
    visited += forEachHeld(*batch[node], [&](PtrInterface const& target) {
      if (U32 const* to = graph.find(target)) graph.edge(node, *to);
    });
  }
  U32 miscounted = 0;
  std::vector<bool> const live = graph.live(miscounted);
  Guard const guard(*this);
  work_.visited += visited;
  return std::stable_partition(batch.begin(), batch.end(),
                               [&](Reference const& object) { return live[*graph.find(*object)]; }) -
         batch.begin();
}

/// Ends what the look found unreached, unless something has taken hold of one since.
void Collector::end(std::vector<Reference>& ending, std::vector<U32> const& counts) {
  report(PtrInterface::kivEnd(
      ending,
      [&](std::span<Reference const> batch) {
        // Another thread may have taken a reference meanwhile: then all are looked at again.
        for (std::size_t at = 0; at < batch.size(); ++at) {
          if (batch[at]->references() == counts[at]) continue;
          Guard const guard(*this);
          for (Reference const& object : batch) note(*object);
          lookAgain_ = true;
          return false;
        }
        return true;
      },
      [&](std::span<Reference> batch, bool heard) -> std::size_t {
        // Whatever holds one of them now keeps it whole, with what it names, and nothing that stays names what
        // ends. What a hook has had them hold beyond them is let go of as they end, and looked at then.
        return heard ? keepLive(batch) : 0;
      },
      [](std::span<Reference const> batch) {
        // Records last, once their owners have let go of them, so that no collection finds a record emptied.
        std::vector<Reference> storage;
        for (bool const records : {false, true}) {
          for (Reference const& object : batch) {
            if (object->kivIsRecord() == records) object->kivReleaseHeld(storage);
          }
        }
      }));
}

void Collector::report(U32 copies) {
  if (copies > 0) log(miscounted, format("%u of them", copies));
}

} // namespace Collection

void watchCopy(Entity& copy) { Collection::Collector::get().watch(copy); }

CollectorWork collectorWork() { return Collection::Collector::get().work(); }

} // namespace Kiv::NboAttrLog

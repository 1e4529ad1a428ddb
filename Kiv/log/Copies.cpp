// Copies that hold only each other: found by what their storage holds, and let go of together once the event loop
// turns.
//
// Words, one for each idea:
//   member     a loose copy, or a record of one that may hold objects, that the collector has grouped;
//   group      members that are one strongly connected component of what their storage holds;
//   holder     a member whose storage holds a reference to another member of its group: each member's node lists its
//              holders (`heldBy`), as many times as each holds it, and their number is its `inner` count;
//   held       a member with more references than its holders hold, or that this process keeps by its nondestructing
//              flag: this process's code, a hook, a tree still mounted, a copy not yet grouped or another group holds
//              it, and so its whole group;
//   exit       a reference from a member to a copy or a record beyond its group: a group counts them (`outs`) and names
//              some of them (`exits`);
//   cut        a write that lets go of a reference from one member to another of its group;
//   due, dirty a group that nothing holds, to end at the next turn; a group whose counts the next look makes anew by a
//              walk;
//   bundle     large groups that a write joined into one component, kept apart, whose exits tell what joins them.
//
// Groups are counted as objects are: the components hold each other without cycles, so a group whose members are
// none of them held holds only itself, and goes. A change costs what it changes:
//   - a reference taken or let go of recounts its member alone, and where a group's last held member lets go, the group
//     is due: the next turn checks it against storage, which walks what goes, and ends it;
//   - a write within a group is told before it is made: what it comes to hold gains a holder, what it lets go of loses
//     one. A cut leaves the group one component where the holder still reaches what it let go of. The next turn judges
//     the turn's cuts of each group by searches from both ends of each, a few steps each way: back from what the holder
//     let go of through the holders that nodes list, and forward from the holder through storage. A search back that
//     finds all that reaches its start has found a part that nothing else in the group holds: it leaves, grouped by its
//     components, and the rest stays one component where each holder of a cut into the part reaches around it what the
//     part held. Where the searches cannot tell, what the holder reaches is walked until it meets what it let go of, or
//     else leaves; and where that cannot tell either, the next look walks the group. A member that names nothing in its
//     group but its only holder leaves at once, alone;
//   - a write from one group into another joins them only where the other reaches back, which a search through the
//     exits of the groups on the way tells: they become one group, the smaller ones' members moved into the largest,
//     where no more than one is large, and else one bundle, which moves no member;
//   - a bundle is checked at the next turn after a reference into one of its groups goes: by the exits between its
//     groups it is bundled anew by their components, and one that nothing else holds is one group, which is due.
// A look walks what is not grouped yet, the copies that a mount leaves loose, and the dirty groups, with everything
// that they reach but groups (or bundles) that hold nothing beyond them, which are in no cycle with them; what it
// walked is grouped anew by its components, and what nothing holds from outside ends.
//
// Exact reachability under both insertions and deletions has no known method whose update costs less than a power of
// the graph's size, so the searches are bounded (`few`) and fall back to a walk that costs what the group holds; the
// docs say which writes those are.
//
// The invariants, kept under the collector's lock while threads share counts, and checked in the sanitized build over
// every group that a look walks, and over all of them by `checkCopies`:
//   | of                   | what holds                                                                              |
//   |----------------------|-----------------------------------------------------------------------------------------|
//   | a group              | not dirty and named by no cut of the turn: one strongly connected component             |
//   | marks                | `grouped` marks exactly the objects in `nodes_`, `noted` those in `noted_`, never both  |
//   | a node               | its group lists it at its slot; a free group lists none                                 |
//   | a node's `heldBy`    | where the group is not dirty: exactly the members whose storage holds it, as often      |
//   | a group's `outs`     | where not dirty: its exits, of which `exits` names some, and all where as many          |
//   | `held`               | marks exactly the members held from outside, and a group's `held` counts them           |
//   | a group whose `held` | is 0: due or dirty; one whose components may have changed is dirty or has its cuts      |
//   |                      | listed; `due_` and `dirty_` list every group that is due or dirty                        |
//   | a bundle             | not listed for the next turn: two groups or more, each held, one component by the exits |
//   |                      | between them, unless one is dirty; a free bundle has none                                |
#include <Kiv/log/Copies.h>
#include <Kiv/log/copies/Graph.h>
#include <Kiv/log/copies/Storage.h>
#include <Kiv/log/copies/Tables.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/Log.h>
#include <Kiv/system/OwnedFd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace Kiv::NboAttrLog {

namespace {

constinit LogHandle miscounted("KIV_COPIES_MISCOUNTED", logError, "%s",
                               "The attribute log found copies whose references it could not account for, and kept "
                               "them",
                               ContactSupport);

/// Notes and groups the loose copies, on any thread, and looks at what may have changed on the thread of the event loop
/// once it turns.
class Collector final : public PtrInterface::KivReleaseWatcher {
public:
  /// Never destroyed: copies may end at exit.
  static Collector& get() {
    static Collector& collector = *new Collector;
    return collector;
  }

  void handleTake(PtrInterface const& object) noexcept override {
    if (ignores(object)) return;
    // One held from outside its group stays so with one more reference.
    change([&] {
      if (object.kivMarked(Mark::grouped) && !object.kivMarked(Mark::held)) recount(object);
    });
  }

  void handleRelease(PtrInterface const& object) noexcept override {
    if (ignores(object)) return;
    change([&] { released(object); });
  }

  U32 letGo(PtrInterface const& object) noexcept override {
    if (ignores(object)) return object.kivReleaseReference();
    U32 left = 0;
    // A look counts under the lock too, and so it counts either with this reference or without it.
    change([&] {
      left = object.kivReleaseReference();
      if (left > 0) released(object);
    });
    return left;
  }

  void looseIs(PtrInterface const& copy, bool loose) noexcept override {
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

  void forget(PtrInterface const& object) noexcept override {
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

  void storing(PtrInterface const& holder, PtrInterface const* old, PtrInterface const* now) noexcept override {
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

  void watch(Entity& copy) {
    if (loopThread_ == std::thread::id()) {
      loopThread_ = std::this_thread::get_id();
      // Threads may come to share counts later, and then a copy that another thread lets go of wakes the loop.
      try {
        waker_.store(new Waker(*this), std::memory_order_release); // Never destroyed, as the collector is not.
      } catch (...) {
        reportException("the watch of copies that other threads let go of");
      }
    }
    copy.kivIsCopyIs(true);
  }

  CollectorWork work() {
    Guard const guard(*this);
    return work_;
  }

  void check() {
    Guard const guard(*this);
    Collecting const collecting;
    std::vector<U32> all;
    for (U32 group = 0; group < groups_.size(); ++group) all.push_back(group);
    checkGroups(all);
    // The other way: from the table of nodes and the lists to the groups.
    auto const require = [](bool holds, char const* what) {
      if (!holds) throwInternalException(format("the copies' collector: %s", what));
    };
    nodes_.forEach([&](PtrInterface const* object, Node const& at) {
      require(at.group < groups_.size() && at.slot < groups_[at.group].members.size() &&
                  groups_[at.group].members[at.slot] == hidden(object),
              "a node is not where its group lists it");
    });
    for (U32 const free : freeGroups_) {
      Group const& group = groups_[free];
      require(group.members.empty() && !group.due && !group.dirty && group.held == 0 && group.bundle == noBundle,
              "a free group is in use");
    }
    std::vector<bool> freeBundle(bundles_.size(), false), listedBundle(bundles_.size(), false);
    for (U32 const free : freeBundles_) {
      freeBundle.at(free) = true;
      require(bundles_[free].groups.empty() && !bundles_[free].listed, "a free bundle is in use");
    }
    for (U32 const bundle : bundlesDue_) listedBundle.at(bundle) = true;
    for (U32 bundle = 0; bundle < bundles_.size(); ++bundle) {
      Bundle const& at = bundles_[bundle];
      require(!at.listed || listedBundle[bundle], "a bundle to check is not listed");
      if (freeBundle[bundle] || at.listed) continue;
      std::vector<U32> groups;
      for (U32 const group : at.groups) {
        if (groups_[group].bundle == bundle) groups.push_back(group);
      }
      std::ranges::sort(groups);
      groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
      require(groups.size() > 1, "a bundle that is not checked has fewer than two groups");
      // A dirty group's counts are made anew by the look, which walks its bundle with it.
      if (std::ranges::any_of(groups, [&](U32 group) { return groups_[group].dirty; })) continue;
      for (U32 const group : groups) require(groups_[group].held > 0, "nothing holds a bundled group");
      require(componentsOf(groups).second == 1, "a bundle is not one component");
    }
    std::vector<bool> listedDue(groups_.size(), false), listedDirty(groups_.size(), false);
    for (Due const& due : due_) listedDue.at(due.group) = true;
    for (U32 const group : dirty_) listedDirty.at(group) = true;
    for (U32 group = 0; group < groups_.size(); ++group) {
      require(!groups_[group].due || listedDue[group], "a due group is not listed");
      require(!groups_[group].dirty || listedDirty[group], "a dirty group is not listed");
    }
  }

private:
  /// Visits the storage of `holder` as `forEachHeld` does, and counts the entries that it is given.
  template <class Visit>
  void visitHeld(PtrInterface const& holder, Visit const& visit) {
    work_.visited += forEachHeld(holder, visit);
  }

  /// How many references to `target` the storage of `holder` holds, by a count that is one look at its storage.
  U32 countHeld(PtrInterface const& holder, PtrInterface const& target) {
    ++work_.visited;
    return holder.kivCountHeld(target);
  }

  struct Node {
    U32 group;
    /// Where its group lists it.
    U32 slot;
    /// The members whose storage holds it, as many times as each holds it.
    HeldBy heldBy;
    /// Its references that its group's storage holds.
    U32 inner() const { return heldBy.size(); }
  };

  struct Group {
    /// Hidden addresses.
    std::vector<std::uintptr_t> members;
    /// The members held from outside the group.
    U32 held = 0;
    /// References that the members' storage holds to copies and records beyond the group. A group with none reaches no
    /// other, and so a reference into it joins it to nothing.
    U32 outs = 0;
    /// Some of those, each by its holder and its target, hidden: all of them where there are as many as `outs`.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> exits;
    bool due = false;
    bool dirty = false;
    /// The bundle that it is in, if any.
    U32 bundle = noBundle;
  };

  static constexpr U32 noBundle = ~U32{0};
  /// Large groups that hold each other in a cycle, and so are one component, kept apart: each named all of its `outs`
  /// when it was bundled, so what holds each from outside the others, and whether they are still one component, is told
  /// by the references between them, without a visit of their storage. A write that parts them parts the bundle, and
  /// one that joins large groups bundles them, moving no member. May name groups that have left it since, whose
  /// `bundle` is another.
  struct Bundle {
    std::vector<U32> groups;
    /// Their members when it was made: each of its groups names as many references beyond it as one group of them all
    /// would.
    std::size_t members = 0;
    /// Whether the next turn checks it.
    bool listed = false;
  };

  /// Another thread that notes a copy wakes the event loop through a pipe of its own, since only the loop's thread may
  /// arm its calls.
  class Waker {
  public:
    explicit Waker(Collector& collector) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw ErrnoException(errno, "pipe");
      read_ = OwnedFd(ends[0]);
      write_ = OwnedFd(ends[1]);
      watch_.emplace(read_.get(), FdWatch::readable, [this, &collector] {
        char bytes[64];
        while (::read(read_.get(), bytes, sizeof bytes) > 0) continue;
        woken_.clear();
        collector.look();
      });
    }

    void wake() {
      if (!woken_.test_and_set() && ::write(write_.get(), "", 1) < 0) woken_.clear();
    }

  private:
    OwnedFd read_, write_;
    std::atomic_flag woken_;
    std::optional<FdWatch> watch_;
  };

  /// Holds the lock while threads share counts.
  class Guard {
  public:
    explicit Guard(Collector& collector) : lock_(collector.mutex_, std::defer_lock) {
      if (VFPtrInterface::enableThreadSafePointers) lock_.lock();
    }

  private:
    std::unique_lock<std::mutex> lock_;
  };

  Collector() { PtrInterface::kivReleaseWatcherIs(this); }

  /// Makes `changeIt` under the lock, and has the loop turn if that noted anything or made a group due or dirty.
  template <class Change>
  void change(Change const& changeIt) {
    bool wake = false;
    {
      Guard const guard(*this);
      changeIt();
      wake = std::exchange(wake_, false);
    }
    if (wake) schedule();
  }

  void schedule() noexcept {
    if (!VFPtrInterface::enableThreadSafePointers || std::this_thread::get_id() == loopThread_) {
      return turn_.schedule();
    }
    if (Waker* const waker = waker_.load(std::memory_order_acquire)) waker->wake();
  }

  /// Whether what happens to the object changes nothing that the collector must hear of: it is its own doing, or the
  /// object's end has begun.
  static bool ignores(PtrInterface const& object) {
    Unseen const& here = unseen;
    if (checking && here.visiting) {
      std::fputs("the copies' collector: a visit of storage took or let go of a reference\n", stderr);
      std::abort();
    }
    return here.collecting || object.kivEnds();
  }

  Node& node(PtrInterface const& object) { return *nodes_.find(&object); }
  bool inGroup(PtrInterface const& object, U32 group) {
    return object.kivMarked(Mark::grouped) && node(object).group == group;
  }
  /// Whether a reference that the storage of a member of `group` holds to `target` is one of the group's `outs`.
  static bool mayBeGrouped(PtrInterface const& target) { return target.kivIsCopy() || target.kivIsRecord(); }
  bool leadsOut(PtrInterface const& target, U32 group) { return mayBeGrouped(target) && !inGroup(target, group); }

  /// A group names at least this many of its `outs`.
  static constexpr std::size_t fewExits = 16;
  /// How many of its `outs` a group names: a few, or one for every 8 members of a large group, or of its bundle, whose
  /// members come to hold more beyond it as more of them leave it or join the bundle.
  std::size_t namesUpTo(Group const& group) const {
    std::size_t const members = group.bundle == noBundle ? 0 : bundles_[group.bundle].members;
    return std::max({fewExits, group.members.size() / 8, members / 8});
  }
  bool namesAll(U32 group) const { return groups_[group].exits.size() == groups_[group].outs; }

  /// The storage of `holder`, a member of `group`, comes to hold `target` beyond it.
  void exitIs(U32 group, PtrInterface const& holder, PtrInterface const& target) {
    Group& at = groups_[group];
    if (namesAll(group) && at.exits.size() < namesUpTo(at)) at.exits.push_back({hidden(&holder), hidden(&target)});
    ++at.outs;
  }
  /// The storage of `holder`, a member of `group`, lets go of `target` beyond it. Where that parts a bundle, the
  /// reference that goes with it tells the bundle's check.
  void exitDel(U32 group, PtrInterface const& holder, PtrInterface const& target) {
    Group& at = groups_[group];
    auto const found = std::ranges::find(at.exits, std::pair{hidden(&holder), hidden(&target)});
    if (found != at.exits.end()) {
      *found = at.exits.back();
      at.exits.pop_back();
    }
    --at.outs;
  }

  /// A reference to the object has gone: where it is in a bundle, what holds the bundle may have let go of it last.
  void released(PtrInterface const& object) {
    if (!object.kivMarked(Mark::grouped)) return note(object);
    recount(object, true);
  }

  void listBundle(U32 bundle) {
    if (std::exchange(bundles_[bundle].listed, true)) return;
    bundlesDue_.push_back(bundle);
    wake_ = true;
  }

  U32 newBundle(std::vector<U32> groups) {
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

  /// Puts a group made of members of the bundle's groups in it, for the next turn to check.
  void bundleWith(U32 group, U32 into) {
    U32 const bundle = groups_[into].bundle;
    if (bundle == noBundle) return;
    bundles_[bundle].groups.push_back(group);
    groups_[group].bundle = bundle;
    listBundle(bundle);
  }

  /// Frees the bundle: gives the groups that are still in it, each in a bundle no more.
  std::vector<U32> unbundle(U32 bundle) {
    std::vector<U32> groups = std::move(bundles_[bundle].groups);
    std::erase_if(groups, [&](U32 group) {
      if (groups_[group].bundle != bundle) return true;
      groups_[group].bundle = noBundle;
      return false;
    });
    bundles_[bundle] = Bundle();
    freeBundles_.push_back(bundle);
    return groups;
  }

  /// Notes an object that is not grouped, to be looked at when the loop turns.
  void note(PtrInterface const& object) {
    if (!object.kivIsLoose() || object.kivEnds() || object.kivMarked(Mark::grouped)) return;
    if (object.kivMarkIs(Mark::noted, true)) return;
    noted_.insert(&object, {});
    wake_ = true;
  }

  void due(U32 group) {
    if (std::exchange(groups_[group].due, true)) return;
    std::vector<std::uintptr_t> const& members = groups_[group].members;
    due_.push_back({group, members.empty() ? nullptr : unhidden(members.front())});
    wake_ = true;
  }

  /// A dirty group that is bundled stays so until the look, which walks with it what else of its bundle it reaches.
  void dirty(U32 group) {
    if (std::exchange(groups_[group].dirty, true)) return;
    dirty_.push_back(group);
    wake_ = true;
  }

  /// Sets the node's mark of being held from outside its group by its count, and its group's count with it. Where a
  /// reference to it has gone and its group is in a bundle, what held the bundle may have let go of it last: the next
  /// turn checks.
  void recount(PtrInterface const& object, bool released = false) {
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

  U32 newGroup() {
    if (freeGroups_.empty()) {
      groups_.emplace_back();
      return U32(groups_.size() - 1);
    }
    U32 const group = freeGroups_.back();
    freeGroups_.pop_back();
    return group;
  }

  /// Puts the object in the group, held by the members that `heldBy` lists, and counts whether it is held from outside.
  void join(PtrInterface const& object, U32 group, HeldBy heldBy = {}) {
    std::vector<std::uintptr_t>& members = groups_[group].members;
    nodes_.insert(&object, {group, U32(members.size()), std::move(heldBy)});
    members.push_back(hidden(&object));
    object.kivMarkIs(Mark::grouped, true);
    recount(object);
  }

  /// Takes the node out of its group, unmarked. A group that it leaves empty is free again.
  void remove(PtrInterface const& object) {
    Node const at = node(object);
    Group& group = groups_[at.group];
    std::uintptr_t const last = group.members.back();
    group.members[at.slot] = last;
    node(*unhidden(last)).slot = at.slot;
    group.members.pop_back();
    // A group that has lost most of its members gives back the room that they took.
    if (group.members.capacity() > 16 && 4 * group.members.size() <= group.members.capacity()) {
      group.members.shrink_to_fit();
    }
    nodes_.erase(&object);
    object.kivMarkIs(Mark::grouped, false);
    if (object.kivMarkIs(Mark::held, false) && --group.held == 0 && !group.members.empty()) due(at.group);
    if (group.members.empty()) {
      if (group.bundle != noBundle) listBundle(group.bundle);
      group = Group();
      freeGroups_.push_back(at.group);
      // The next turn gives back the lists of groups once none is left.
      if (nodes_.empty()) wake_ = true;
    }
  }

  /// The object is no longer loose: it leaves its group, which may no longer be one component, and holds from outside
  /// what it held there.
  void leave(PtrInterface const& object) {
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
  void cut(PtrInterface const& holder, PtrInterface const& old) {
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
    std::vector<PtrInterface const*> exits;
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
    for (PtrInterface const* const target : exits) exitIs(made, old, *target);
    for (; toHolder > 0; --toHolder) node(holder).heldBy.remove(old);
    recount(holder);
  }

  /// The group may no longer be one component: the next turn checks whether `holder` still reaches `old`.
  void checkCut(PtrInterface const& holder, PtrInterface const& old) { addCut(hidden(&holder), old); }

  /// Lists a cut for the next turn, by `holder`, hidden, or by one that has ended, with the lists of its holder's cuts
  /// and of its target's.
  void addCut(std::uintptr_t holder, PtrInterface const& target) {
    U32 const at = U32(cuts_.size()) + 1;
    Cut cut{holder, hidden(&target), 0, 0};
    // One insert at a time: an insert may move the entries of the table.
    if (holder != Cut::ended)
      cut.nextOfHolder = std::exchange(cutting_.insert(unhidden(holder), {}).first->ofHolder, at);
    cut.nextOfTarget = std::exchange(cutting_.insert(&target, {}).first->ofTarget, at);
    cuts_.push_back(cut);
    wake_ = true;
  }

  /// A member of a group that is not dirty ends, which only one whose last hold from the group was cut can: what its
  /// storage holds of the group loses that hold, and is checked as if the holder that cut it had let go of it.
  void ended(PtrInterface const& object, U32 group) {
    std::vector<std::uintptr_t> holders;
    // The lists of its cuts give those that it made and those that let go of it.
    if (CutsOf* const listed = cutting_.find(&object)) {
      CutsOf const of = std::exchange(*listed, {});
      for (U32 at = of.ofHolder; at != 0; at = cuts_[at - 1].nextOfHolder) cuts_[at - 1].holder = Cut::ended;
      AddressTable<Nothing> seen;
      bool byEnded = false;
      for (U32 at = of.ofTarget; at != 0; at = cuts_[at - 1].nextOfTarget) {
        Cut& cut = cuts_[at - 1];
        if (cut.holder == Cut::ended) {
          if (!std::exchange(byEnded, true)) holders.push_back(Cut::ended);
        } else if (seen.insert(unhidden(cut.holder), {}).second) {
          holders.push_back(cut.holder);
        }
        // Its own cuts are handed on to what it holds.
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
      // Listed, it cannot leave the group alone before those cuts are checked.
      for (std::uintptr_t const holder : holders) addCut(holder, target);
    });
  }

  /// What a search within a group found: that one member still reaches another; that it does not, and what reaches
  /// the other; that it does not, and what it reaches; or nothing, in a few steps.
  enum class Reach { yes, no, ahead, unsure };

  /// Members of one group that a check finds leaving it.
  struct Leaving {
    AddressTable<Nothing> at;
    std::vector<PtrInterface const*> order;
    bool has(PtrInterface const& object) { return at.find(&object) != nullptr; }
    void add(PtrInterface const& object) {
      if (at.insert(&object, {}).second) order.push_back(&object);
    }
  };

  /// Whether `object` is in the group and not leaving it.
  bool staying(PtrInterface const& object, U32 group, Leaving& leaving) {
    return inGroup(object, group) && !leaving.has(object);
  }

  /// For each node of `graph` in a component, the nodes of the same component that hold it.
  static std::vector<HeldBy> heldByIn(Graph& graph, std::vector<U32> const& component) {
    std::vector<HeldBy> heldBy(graph.size());
    graph.forEachEdge([&](U32 from, U32 to) {
      if (component[from] != Graph::none && component[from] == component[to]) heldBy[to].add(graph.object(from));
    });
    return heldBy;
  }

  /// Whether `from` reaches `to` through the storage of the members of the group that stay, a few steps each way: back
  /// from `to` through the members that hold each, as its node lists them, and forward from `from`. Where `from` does
  /// not reach it, `reaching` gives what reaches `to`, where that is all of it, and else what `from` reaches, where
  /// that is all of it.
  Reach reaches(PtrInterface const& from, PtrInterface const& to, U32 group, Leaving& leaving,
                std::vector<PtrInterface const*>& reaching) {
    reaching.assign(1, &to);
    AddressTable<Nothing>& found = scratch_.found;
    found.clearKeepingRoom();
    found.insert(&to, {});
    // A member held by more than its node lists ends the search back as one held by more than it takes would.
    bool whole = true;
    for (std::size_t at = 0; at < reaching.size() && reaching.size() <= few && whole; ++at) {
      ++work_.searched;
      HeldBy const& heldBy = node(*reaching[at]).heldBy;
      if (heldBy.listed() ? (++work_.visited, heldBy.has(from)) : countHeld(from, *reaching[at]) > 0) {
        return Reach::yes;
      }
      whole = heldBy.listed();
      heldBy.forEach([&](PtrInterface const& holder, U32) {
        ++work_.visited;
        if (staying(holder, group, leaving) && found.insert(&holder, {}).second) reaching.push_back(&holder);
        return reaching.size() <= few;
      });
    }
    if (whole && reaching.size() <= few) return Reach::no;
    // Forward from `from`, to anything that reaches `to`.
    std::vector<PtrInterface const*>& ahead = scratch_.ahead;
    ahead.assign(1, &from);
    AddressTable<Nothing>& seen = scratch_.seen;
    seen.clearKeepingRoom();
    seen.insert(&from, {});
    std::size_t steps = 0;
    for (std::size_t at = 0; at < ahead.size(); ++at) {
      bool reached = false;
      ++work_.searched;
      visitHeld(*ahead[at], [&](PtrInterface const& target) {
        if (reached || ++steps > 4 * few) return;
        if (found.find(&target)) return void(reached = true);
        if (staying(target, group, leaving) && seen.insert(&target, {}).second) ahead.push_back(&target);
      });
      if (reached) return Reach::yes;
      if (steps > 4 * few) return Reach::unsure;
    }
    reaching = ahead;
    return Reach::ahead;
  }

  /// Gives in `towards` what reaches `member` within its group, a few steps back through the members that hold each.
  void towardsOf(PtrInterface const& member, U32 group, AddressTable<Nothing>& towards) {
    std::vector<PtrInterface const*> back{&member};
    towards.insert(&member, {});
    for (std::size_t at = 0; at < back.size() && back.size() <= few; ++at) {
      ++work_.searched;
      node(*back[at]).heldBy.forEach([&](PtrInterface const& holder, U32) {
        ++work_.visited;
        if (inGroup(holder, group) && towards.insert(&holder, {}).second) back.push_back(&holder);
        return back.size() <= few;
      });
    }
  }

  /// A search that needs more steps than this gives up.
  static constexpr std::size_t few = 64;
  /// The check that what stays once a part leaves is one component searches once for each pair of a holder of a cut
  /// into the part and a member of the rest that the part held: past this many, the walk of what each holder reaches
  /// costs less than the searches.
  static constexpr std::size_t pairsAroundALeavingPart = 64;

  /// Checks the cuts within groups that writes have made since the last turn. Where one member of a group made them,
  /// what no longer reaches it leaves the group, grouped by its components; where several did, the group stays as it
  /// is if each still reaches what it let go of. Where a search cannot tell in a few steps, the group is walked again.
  void checkCuts(std::vector<U32>& walked) {
    if (cuts_.empty()) return;
    std::vector<Check>& checks = scratch_.checks;
    checks.clear();
    for (Cut const& cut : cuts_) {
      if (cut.target == Cut::gone) continue;
      // Only what is grouped still lives: anything else has ended, and its address may be another's.
      Node const* const to = nodes_.find(unhidden(cut.target));
      if (!to || groups_[to->group].dirty) continue;
      Node const* const from = cut.holder == Cut::ended ? nullptr : nodes_.find(unhidden(cut.holder));
      // A holder in another group has left it alone, holding only what held it.
      if (from && from->group != to->group) continue;
      checks.push_back({to->group, U32(checks.size()), from ? unhidden(cut.holder) : nullptr, unhidden(cut.target)});
    }
    cuts_.clear();
    cutting_.clearKeepingRoom();
    std::ranges::sort(checks, {}, [](Check const& check) { return std::pair{check.group, check.order}; });
    for (auto run = checks.begin(); run != checks.end();) {
      auto const end = std::find_if(run, checks.end(), [&](Check const& check) { return check.group != run->group; });
      U32 const group = run->group;
      std::vector<PtrInterface const*>& holders = scratch_.holders;
      std::vector<PtrInterface const*>& olds = scratch_.olds;
      holders.clear();
      olds.clear();
      // Each once, in the order of the cuts, and an object may be both.
      AddressTable<U32>& listed = scratch_.listed;
      listed.clearKeepingRoom();
      auto const first = [&](PtrInterface const* object, U32 as) {
        U32& roles = *listed.insert(object, 0).first;
        return (std::exchange(roles, roles | as) & as) == 0;
      };
      bool orphaned = false;
      for (auto check = run; check != end; ++check) {
        if (first(check->old, 1)) olds.push_back(check->old);
        orphaned = orphaned || !check->holder;
        if (check->holder && first(check->holder, 2)) holders.push_back(check->holder);
      }
      bool told = false;
      // A cut whose holder has ended may have been the way from the rest of the group to what it let go of, which no
      // search from the holders that live tells of.
      if (holders.size() == 1 && !orphaned) {
        told = part(*holders.front(), olds, group, walked);
      } else if (holders.size() > 1 && !orphaned) {
        told = partBySearches({run, end}, group, walked);
      }
      if (!told && !orphaned) told = walkFrom(holders, {run, end}, group, walked);
      if (!told) dirty(group);
      run = end;
    }
  }

  /// A cut within a group, by a holder that still lives.
  struct Check {
    U32 group;
    /// Of the turn's cuts: those of a group are checked in the order that they came.
    U32 order;
    PtrInterface const* holder;
    PtrInterface const* old;
  };

  /// Judges cuts of several holders within one group by searches, and tells whether they could tell; where they could
  /// not, the group is as they found it.
  ///   - Where each holder still reaches what it let go of, the group stays whole: a way around each cut is a way in
  ///     what stays.
  ///   - So where all but those of one holder do, the group less the others' cuts is one component, from which that
  ///     holder's cuts part what no longer reaches it, as `part` tells.
  ///   - Else, for each cut whose holder no longer reaches what it let go of, what reaches that leaves, where a search
  ///     back finds all of it: nothing else in the group holds it; or what the holder reaches leaves, where a search
  ///     forward finds all of it: it holds nothing else in the group. The rest stays one component where each way
  ///     through what leaves has a way around it (`waysAround`); where a holder of what leaves has none, and holds
  ///     nothing but a few more of the rest, those leave too.
  bool partBySearches(std::span<Check const> cuts, U32 group, std::vector<U32>& walked) {
    Leaving none;
    std::vector<PtrInterface const*>& reaching = scratch_.reaching;
    std::vector<Check> open;
    for (Check const& check : cuts) {
      if (check.holder == check.old || !inGroup(*check.old, group)) continue;
      if (reaches(*check.holder, *check.old, group, none, reaching) != Reach::yes) open.push_back(check);
    }
    if (open.empty()) return true;
    if (std::ranges::all_of(open, [&](Check const& check) { return check.holder == open.front().holder; })) {
      std::vector<PtrInterface const*> olds;
      AddressTable<Nothing> listed;
      for (Check const& check : open) {
        if (listed.insert(check.old, {}).second) olds.push_back(check.old);
      }
      return part(*open.front().holder, olds, group, walked);
    }
    // What leaves is closed one way: nothing else in the group holds it, or it holds nothing else, never a mix.
    Leaving leaving;
    std::optional<Reach> side;
    for (Check const& check : open) {
      // A cut out of what leaves is a way from it, which the check of the rest judges.
      if (leaving.has(*check.old) || leaving.has(*check.holder)) continue;
      Reach const found = reaches(*check.holder, *check.old, group, none, reaching);
      if ((found != Reach::no && found != Reach::ahead) || side.value_or(found) != found) return false;
      side = found;
      for (PtrInterface const* const leaver : reaching) leaving.add(*leaver);
    }
    for (std::size_t more = 0; more <= few; ++more) {
      std::optional<std::pair<PtrInterface const*, PtrInterface const*>> const stuck = waysAround(leaving, cuts, group);
      if (!stuck) return false;
      if (!stuck->first) return partLeaving(leaving, group, walked), true;
      // A holder of what leaves, that holds nothing else in the group, leaves with what it reaches.
      if (side != Reach::ahead || reaches(*stuck->first, *stuck->second, group, leaving, reaching) != Reach::ahead) {
        return false;
      }
      for (PtrInterface const* const leaver : reaching) leaving.add(*leaver);
    }
    return false;
  }

  /// Whether each way through `leaving`, in from the rest of the group by a reference or a cut and out to it by either,
  /// has a way around it within the rest, and so the rest stays one component: nothing where there are more of them
  /// than the searches may take, a null pair where they all have, and else a pair that has none.
  std::optional<std::pair<PtrInterface const*, PtrInterface const*>>
  waysAround(Leaving& leaving, std::span<Check const> cuts, U32 group) {
    std::vector<PtrInterface const*> into, outOf;
    AddressTable<Nothing> isInto, isOutOf;
    auto const add = [](std::vector<PtrInterface const*>& list, AddressTable<Nothing>& listed, PtrInterface const* at) {
      if (listed.insert(at, {}).second) list.push_back(at);
    };
    for (Check const& check : cuts) {
      bool const fromLeaving = leaving.has(*check.holder), toLeaving = leaving.has(*check.old);
      if (!fromLeaving && toLeaving) add(into, isInto, check.holder);
      if (fromLeaving && staying(*check.old, group, leaving)) add(outOf, isOutOf, check.old);
    }
    for (PtrInterface const* const leaver : leaving.order) {
      if (!node(*leaver).heldBy.listed()) return std::nullopt;
      visitHeld(*leaver, [&](PtrInterface const& target) {
        if (staying(target, group, leaving)) add(outOf, isOutOf, &target);
      });
      node(*leaver).heldBy.forEach([&](PtrInterface const& holder, U32) {
        ++work_.visited;
        if (staying(holder, group, leaving)) add(into, isInto, &holder);
        return into.size() * std::max<std::size_t>(outOf.size(), 1) <= pairsAroundALeavingPart;
      });
      if (into.size() * outOf.size() > pairsAroundALeavingPart) return std::nullopt;
    }
    if (into.size() * outOf.size() > pairsAroundALeavingPart) return std::nullopt;
    std::vector<PtrInterface const*> reaching;
    for (PtrInterface const* const from : into) {
      for (PtrInterface const* const to : outOf) {
        if (from != to && reaches(*from, *to, group, leaving, reaching) != Reach::yes) return std::pair{from, to};
      }
    }
    return std::pair<PtrInterface const*, PtrInterface const*>{nullptr, nullptr};
  }

  /// Takes `leaving`, which nothing that stays in the group holds, out of it, grouped by its components: what it holds
  /// of the rest, the rest holds from outside now.
  void partLeaving(Leaving& leaving, U32 group, std::vector<U32>& walked) {
    std::vector<PtrInterface const*> entered;
    for (PtrInterface const* const leaver : leaving.order) {
      visitHeld(*leaver, [&](PtrInterface const& target) {
        if (!staying(target, group, leaving)) return;
        node(target).heldBy.remove(*leaver);
        entered.push_back(&target);
      });
    }
    partOffLeaving(leaving, group, entered, walked);
  }

  /// Where a few steps cannot tell whether `cuts` part the group: the storage that each holder reaches within the group
  /// is walked in turn, until it has reached what the holder let go of, which leaves the group whole if each does. One
  /// that does not reaches a part of the group which only cuts lead out of; that leaves, grouped by its components, and
  /// the rest stays one component if every other holder of the part is found, the rest still reaches what each cut
  /// within it let go of, and each holder of the part, or cut into it, reaches within the rest what each cut out of it
  /// let go of; else the next look walks the rest. The walks visit no more than the group has members; else the group
  /// is walked again.
  bool walkFrom(std::span<PtrInterface const* const> holders, std::span<Check const> cuts, U32 group,
                std::vector<U32>& walked) {
    std::size_t budget = groups_[group].members.size();
    for (PtrInterface const* const holder : holders) {
      Graph graph(0);
      std::vector<std::pair<U32, PtrInterface const*>> outward;
      std::optional<bool> const reached = walkToWhatItLetGoOf(*holder, cuts, group, budget, graph, outward);
      if (!reached) return false;
      if (*reached) continue;
      // What the holder reaches lacks some of what it let go of: that is a part of the group that only cuts lead out
      // of, and it leaves. Else the next look walks the rest, and only the rest.
      bool const stays = restStaysWithoutPart(graph, cuts, group);
      partOff(
          graph, outward, group, {},
          [&](PtrInterface const& object) { return inGroup(object, group) && !graph.find(object); }, walked);
      if (!stays) dirty(group);
      return true;
    }
    return true;
  }

  /// Walks what `holder` reaches within the group into `graph`, with what leads beyond the group in `outward`, until it
  /// has reached all that its cuts let go of: tells whether it has, or nothing where the walk would take more than
  /// `budget` members.
  std::optional<bool> walkToWhatItLetGoOf(PtrInterface const& holder, std::span<Check const> cuts, U32 group,
                                          std::size_t& budget, Graph& graph,
                                          std::vector<std::pair<U32, PtrInterface const*>>& outward) {
    AddressTable<Nothing> lost;
    for (Check const& cut : cuts) {
      if (cut.holder == &holder && cut.old != &holder && inGroup(*cut.old, group)) lost.insert(cut.old, {});
    }
    std::size_t missing = lost.size();
    graph.add(holder);
    // Where one is left to find, what reaches it within a few steps back is told as the walk comes to it, before its
    // turn to be visited, whose storage may hold many, and before all that the walk found before it.
    PtrInterface const* last = nullptr;
    AddressTable<Nothing> towards;
    for (U32 at = 0; at < graph.size() && missing > 0; ++at) {
      if (budget-- == 0) return std::nullopt;
      if (missing == 1 && !last) {
        lost.forEach([&](PtrInterface const* object, Nothing) {
          if (!graph.find(*object)) last = object;
        });
        towardsOf(*last, group, towards);
      }
      ++work_.walked;
      visitHeld(graph.object(at), [&](PtrInterface const& target) {
        if (!inGroup(target, group)) {
          if (mayBeGrouped(target)) outward.emplace_back(at, &target);
          return;
        }
        std::size_t const before = graph.size();
        U32 const to = graph.add(target);
        graph.edge(at, to);
        if (graph.size() == before || missing == 0) return;
        if (lost.find(&target)) {
          --missing;
        } else if (last && towards.find(&target)) {
          missing = 0;
        }
      });
    }
    return missing == 0;
  }

  /// Whether the rest of the group stays one component once the part that `graph` holds leaves: where each cut within
  /// the rest has a way around it, and so has each way through the part (`waysAround`).
  bool restStaysWithoutPart(Graph& graph, std::span<Check const> cuts, U32 group) {
    Leaving leaving;
    for (U32 at = 0; at < graph.size(); ++at) leaving.add(graph.object(at));
    std::vector<PtrInterface const*> reaching;
    for (Check const& cut : cuts) {
      if (cut.holder == cut.old || !staying(*cut.holder, group, leaving) || !staying(*cut.old, group, leaving))
        continue;
      if (reaches(*cut.holder, *cut.old, group, leaving, reaching) != Reach::yes) return false;
    }
    std::optional<std::pair<PtrInterface const*, PtrInterface const*>> const stuck = waysAround(leaving, cuts, group);
    return stuck && !stuck->first;
  }

  /// Takes out of the group what no longer reaches `holder`, whose storage has let go of `olds`, or whose members that
  /// ended did: what stays reaches `holder` still, and whatever `holder` reached through what it let go of, it reaches
  /// still, or that leaves, with whatever reaches it. Where `holder` reaches only what it holds still, that leaves
  /// instead, if whatever else holds it reaches what was let go of. Tells whether it could tell.
  bool part(PtrInterface const& holder, std::vector<PtrInterface const*> const& olds, U32 group,
            std::vector<U32>& walked) {
    Leaving leaving;
    std::vector<PtrInterface const*>& toReach = scratch_.toReach;
    std::vector<PtrInterface const*>& reaching = scratch_.reaching;
    toReach = olds;
    // What the storage of those that leave held of the rest, and which of them held each.
    std::vector<PtrInterface const*> entered, enteredBy;
    // Where it cannot tell, the group is as it found it, for a walk to tell.
    auto const cannotTell = [&] {
      for (std::size_t at = 0; at < entered.size(); ++at) node(*entered[at]).heldBy.add(*enteredBy[at]);
      return false;
    };
    while (!toReach.empty()) {
      PtrInterface const& member = *toReach.back();
      toReach.pop_back();
      if (&member == &holder || !staying(member, group, leaving)) continue;
      Reach const reach = reaches(holder, member, group, leaving, reaching);
      if (reach == Reach::yes) continue;
      if (reach == Reach::unsure) return cannotTell();
      if (reach == Reach::ahead) {
        if (!leaving.order.empty() || !leavesAhead(holder, member, group, leaving, reaching, toReach)) {
          return cannotTell();
        }
        break;
      }
      // What reaches `member` leaves; what it holds of the rest loses that hold, and must be reached from `holder`.
      for (PtrInterface const* const leaver : reaching) leaving.add(*leaver);
      for (PtrInterface const* const leaver : reaching) {
        visitHeld(*leaver, [&](PtrInterface const& target) {
          if (!staying(target, group, leaving)) return;
          node(target).heldBy.remove(*leaver);
          toReach.push_back(&target);
          entered.push_back(&target);
          enteredBy.push_back(leaver);
        });
      }
    }
    if (!leaving.order.empty()) partOffLeaving(leaving, group, entered, walked);
    return true;
  }

  /// Where `holder` reaches only `reaching` and not `member`, which it let go of: everything reaches `holder`, and all
  /// that it does not reach is reached from what it let go of, so `reaching` is one component that leaves, and the rest
  /// is one where whatever holds what `holder` reaches reaches `member`, and `member` reaches the rest of what `holder`
  /// let go of. Tells whether it is so, with `reaching` leaving.
  bool leavesAhead(PtrInterface const& holder, PtrInterface const& member, U32 group, Leaving& leaving,
                   std::vector<PtrInterface const*> const& reaching, std::vector<PtrInterface const*> const& toReach) {
    AddressTable<Nothing> reached;
    for (PtrInterface const* const object : reaching) reached.insert(object, {});
    std::vector<PtrInterface const*> exits;
    for (PtrInterface const* const object : reaching) {
      if (!node(*object).heldBy.listed()) return false;
      node(*object).heldBy.forEach([&](PtrInterface const& candidate, U32) {
        ++work_.visited;
        if (staying(candidate, group, leaving) && reached.insert(&candidate, {}).second) exits.push_back(&candidate);
        return true;
      });
    }
    for (PtrInterface const* const leaver : reaching) leaving.add(*leaver);
    std::vector<PtrInterface const*> back;
    for (PtrInterface const* const exit : exits) {
      if (exit != &member && reaches(*exit, member, group, leaving, back) != Reach::yes) return false;
    }
    for (PtrInterface const* const other : toReach) {
      if (other == &holder || other == &member || !staying(*other, group, leaving)) continue;
      if (reaches(member, *other, group, leaving, back) != Reach::yes) return false;
    }
    return true;
  }

  /// Takes `leaving`, which nothing that stays in the group holds but as `entered` lists, out of it, grouped by its
  /// components among themselves.
  void partOffLeaving(Leaving& leaving, U32 group, std::span<PtrInterface const* const> entered,
                      std::vector<U32>& walked) {
    Graph graph(0);
    for (PtrInterface const* const leaver : leaving.order) graph.add(*leaver);
    std::vector<std::pair<U32, PtrInterface const*>> outward;
    for (U32 at = 0; at < graph.size(); ++at) {
      ++work_.walked;
      visitHeld(graph.object(at), [&](PtrInterface const& target) {
        if (U32 const* const to = graph.find(target)) return graph.edge(at, *to);
        if (mayBeGrouped(target)) outward.emplace_back(at, &target);
      });
    }
    partOff(
        graph, outward, group, entered, [&](PtrInterface const& object) { return staying(object, group, leaving); },
        walked);
  }

  /// Takes the members of `graph`, a part of the group, out of it, grouped by their components among themselves:
  /// `graph` has every reference from each to another, and `outward` every other that each holds to a copy or a
  /// record. What `stays` holds of them, it holds from outside now, and what they held of it, `entered` lists.
  template <class Stays>
  void partOff(Graph& graph, std::vector<std::pair<U32, PtrInterface const*>> const& outward, U32 group,
               std::span<PtrInterface const* const> entered, Stays const& stays, std::vector<U32>& walked) {
    // What leaves holds what stays, and what is beyond the group, from a group of its own now.
    for (auto const& [from, target] : outward) {
      if (!inGroup(*target, group)) exitDel(group, graph.object(from), *target);
    }
    auto const found = graph.components(std::vector<bool>(graph.size(), true));
    std::vector<U32> const& component = found.first;
    U32 const components = found.second;
    // What stays holds of them, it holds from outside now: named where their nodes list it, else counted, with the
    // holds that leavers before them let go of already.
    std::optional<AddressTable<U32>> lost;
    for (U32 at = 0; at < graph.size(); ++at) {
      PtrInterface const& leaver = graph.object(at);
      HeldBy const& heldBy = node(leaver).heldBy;
      if (heldBy.listed()) {
        heldBy.forEach([&](PtrInterface const& holder, U32 count) {
          for (; stays(holder) && count > 0; --count) exitIs(group, holder, leaver);
          return true;
        });
        continue;
      }
      if (!lost) {
        lost.emplace();
        for (PtrInterface const* const target : entered) ++*lost->insert(target, 0).first;
      }
      U32 const* const lostHolds = lost->find(&leaver);
      groups_[group].outs += heldBy.size() + (lostHolds ? *lostHolds : 0) - graph.inside(at);
    }
    std::vector<U32> groupOf(components);
    for (U32 made = 0; made < components; ++made) {
      groupOf[made] = newGroup();
      bundleWith(groupOf[made], group);
      walked.push_back(groupOf[made]);
    }
    graph.forEachEdge([&](U32 from, U32 to) {
      if (component[from] != component[to]) exitIs(groupOf[component[from]], graph.object(from), graph.object(to));
    });
    for (auto const& [from, target] : outward) exitIs(groupOf[component[from]], graph.object(from), *target);
    walked.push_back(group);
    std::vector<HeldBy> heldBy = heldByIn(graph, component);
    for (U32 at = 0; at < graph.size(); ++at) {
      remove(graph.object(at));
      join(graph.object(at), groupOf[component[at]], std::move(heldBy[at]));
    }
    for (U32 const made : groupOf) {
      if (groups_[made].held == 0) due(made);
    }
    for (PtrInterface const* const member : entered) {
      if (inGroup(*member, group)) recount(*member);
    }
  }

  /// The storage of `holder`, a member of a group, comes to hold `now`.
  void holds(PtrInterface const& holder, PtrInterface const& now) {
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

  /// Whether the group `from` may reach the group `to` through the storage of members of groups: not where a few steps
  /// show that every group on the way reaches no further. A copy that is not grouped is no way: a tree still mounted
  /// holds what it holds from outside, and the look that groups a noted one walks all that it reaches.
  bool mayReach(U32 from, U32 to) {
    std::vector<U32> through;
    return wayTo(from, to, through, true) != Way::none;
  }

  /// What a search for a way from one group to another found: none; ways through groups, each of which reaches the
  /// other; or that it cannot tell in a few steps.
  enum class Way { none, through, unsure };

  /// Searches for a way from the group `from` to the group `to`, as `mayReach` tells of it; where it finds one, all the
  /// groups that it went through, and `through` gives those of them that reach `to`, `from` first. Where `any`, it
  /// stops at the first way found, and `through` is left empty, as it is where no way is found.
  Way wayTo(U32 from, U32 to, std::vector<U32>& through, bool any = false) {
    through.clear();
    // Its lists keep their room from one search to the next: a search takes a few steps, and a write makes one.
    std::vector<U32>& groups = scratch_.groups;
    groups.assign(1, from);
    // Between the groups found, by their places; `to` has none.
    constexpr std::size_t other = ~std::size_t{0};
    std::vector<std::pair<std::size_t, std::size_t>>& ways = scratch_.ways;
    ways.clear();
    std::size_t steps = 0;
    for (std::size_t at = 0; at < groups.size(); ++at) {
      Group const& group = groups_[groups[at]];
      if (group.dirty) return Way::unsure;
      if (group.outs == 0) continue;
      bool unsure = false, found = false;
      auto const follow = [&](PtrInterface const& target) {
        if (unsure || found || !leadsOut(target, groups[at])) return;
        if (++steps > 4 * few) return void(unsure = true);
        if (!target.kivMarked(Mark::grouped)) {
          unsure = target.kivIsRecord() || (target.kivIsLoose() && !target.kivMarked(Mark::noted));
          return;
        }
        U32 const next = node(target).group;
        if (next == to) {
          // Every group searched is reached from `from`.
          found = any;
          return void(ways.emplace_back(at, other));
        }
        auto const seen = std::ranges::find(groups, next);
        ways.emplace_back(at, std::size_t(seen - groups.begin()));
        if (seen == groups.end()) groups.push_back(next);
      };
      if (namesAll(groups[at])) {
        ++work_.searched;
        for (auto const& [holder, target] : group.exits) follow(*unhidden(target));
      } else if (group.members.size() > few) {
        return Way::unsure;
      } else {
        for (std::size_t member = 0; member < group.members.size() && !unsure && !found; ++member) {
          ++work_.searched;
          visitHeld(*unhidden(group.members[member]), follow);
        }
      }
      if (unsure) return Way::unsure;
      if (found) return Way::through;
    }
    // Those that reach `to`, directly or through others that do: none where no way leads to it.
    if (std::ranges::none_of(ways, [](auto const& way) { return way.second == other; })) return Way::none;
    std::vector<bool>& reaching = scratch_.reachingGroups;
    reaching.assign(groups.size(), false);
    for (bool more = true; more;) {
      more = false;
      for (auto const& [at, next] : ways) {
        if (!reaching[at] && (next == other || reaching[next])) more = reaching[at] = true;
      }
    }
    if (!reaching[0]) return Way::none;
    for (std::size_t at = 0; at < groups.size(); ++at) {
      if (reaching[at]) through.push_back(groups[at]);
    }
    return Way::through;
  }

  /// Makes one component of `joining`, groups each of which reaches the next and the last the first, and of the bundles
  /// that they are in: where no more than one of them is large, one group, and else one bundle of groups that move no
  /// member, and that the next turn checks. None may be dirty, and each must name all of its `outs`. Tells whether it
  /// could.
  bool unite(std::vector<U32> const& joining) {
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
    if (std::ranges::count_if(joining, [&](U32 group) { return groups_[group].members.size() > few; }) < 2) {
      merge(joining);
      std::erase_if(united, [&](U32 group) { return groups_[group].members.empty(); });
    }
    if (united.size() > 1) listBundle(newBundle(std::move(united)));
    return true;
  }

  /// Makes one group of `joining`, groups each of which reaches the next and the last the first, and so one component:
  /// the largest keeps its members, and the others' move to it, whose storage is not visited. The references between
  /// them are counts within it from then on, which their `exits` tell; so none of them may be dirty, and each must name
  /// all of its `outs`, as `unite` and a bundle's check see to.
  void merge(std::vector<U32> const& joining) {
    auto const isJoining = [&](U32 group) { return std::ranges::find(joining, group) != joining.end(); };
    U32 const into = *std::ranges::max_element(joining, {}, [&](U32 group) { return groups_[group].members.size(); });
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
      groups_[group] = Group();
      freeGroups_.push_back(group);
      for (std::uintptr_t const member : moving.members) {
        Node& at = node(*unhidden(member));
        at.group = into;
        at.slot = U32(merged.members.size());
        merged.members.push_back(member);
      }
      work_.moved += moving.members.size();
      merged.held += moving.held;
    }
    merged.outs = U32(exits.size());
    if (exits.size() > namesUpTo(merged)) exits.resize(namesUpTo(merged));
    merged.exits = std::move(exits);
    for (auto const& [holder, target] : within) {
      node(*unhidden(target)).heldBy.add(*unhidden(holder));
      recount(*unhidden(target));
    }
  }

  /// A record that a member's storage has come to hold joins the member's group where it names a member, or a group
  /// that may reach back, and what it names is then told as what a member holds, which joins that group where it does
  /// reach back. It makes a group of its own where it names nothing loose and nothing that reaches back, also where it
  /// names nothing yet, so that what it comes to hold is told too; else the next look groups it.
  void adopt(PtrInterface const& holder, PtrInterface const& record) {
    U32 const group = node(holder).group;
    bool joins = false, loose = false;
    std::vector<PtrInterface const*> targets;
    visitHeld(record, [&](PtrInterface const& target) {
      if (inGroup(target, group)) {
        joins = true;
      } else if (target.kivMarked(Mark::grouped)) {
        joins = joins || mayReach(node(target).group, group);
      } else if (target.kivIsLoose() || target.kivIsRecord()) {
        loose = true;
      }
      targets.push_back(&target);
    });
    record.kivLooseMarkIs(true);
    if (loose) {
      exitIs(group, holder, record);
      return note(record);
    }
    if (!joins) {
      exitIs(group, holder, record);
      U32 const made = newGroup();
      join(record, made);
      for (PtrInterface const* const target : targets) {
        if (mayBeGrouped(*target)) exitIs(made, record, *target);
      }
      return;
    }
    HeldBy heldBy;
    heldBy.add(holder);
    join(record, group, std::move(heldBy));
    for (PtrInterface const* const target : targets) holds(record, *target);
  }

  /// Groups the copies that may have changed, ends those that nothing holds, and lets go of the rest.
  void look() {
    // A hook that serves the loop leaves what it notes to the next turn, once this look is over.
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
        std::vector<U32> walked;
        checkCuts(walked);
        checkBundles(walked);
        regroup(live, ending, counts, walked);
        endDue(ending, counts, walked);
        if constexpr (checking) checkGroups(walked);
      }
      // Each release recounts its copy, as any does, whatever other threads did meanwhile.
      live.clear();
      if (ending.empty()) break;
      end(ending, counts);
      Guard const guard(*this);
      more = !due_.empty() || !noted_.empty() || !dirty_.empty() || !bundlesDue_.empty();
    }
    {
      Guard const guard(*this);
      nodes_.trim();
      noted_.trim();
      giveBackIfLarge(cuts_);
      scratch_.trim();
      if (nodes_.empty() && noted_.empty()) {
        giveBack(groups_);
        giveBack(freeGroups_);
        giveBack(due_);
        giveBack(dirty_);
        giveBack(cuts_);
        giveBack(bundles_);
        giveBack(freeBundles_);
        giveBack(bundlesDue_);
        cutting_.clear();
        scratch_ = Scratch();
      }
    }
    if (std::exchange(lookAgain_, false)) turn_.schedule();
  }

  /// Gives `visit` each reference that the exits of `group` name to another of `groups`, sorted, with that one's place.
  template <class Visit>
  void forEachBetween(U32 group, std::vector<U32> const& groups, Visit const& visit) {
    for (auto const& exit : groups_[group].exits) {
      PtrInterface const& target = *unhidden(exit.second);
      if (!target.kivMarked(Mark::grouped)) continue;
      U32 const into = node(target).group;
      auto const found = std::ranges::lower_bound(groups, into);
      if (into != group && found != groups.end() && *found == into) visit(U32(found - groups.begin()), target);
    }
  }

  /// The components of `groups`, sorted, by the references between them that they name: each group's, numbered from
  /// 0, and how many, or none where they are one. Up to 32 groups, what each reaches is a word of bits.
  std::pair<std::vector<U32>, U32> componentsOf(std::vector<U32> const& groups) {
    U32 const count = U32(groups.size());
    if (count > 32) {
      Graph graph(0);
      for (U32 const group : groups) graph.add(*unhidden(groups_[group].members.front()));
      for (U32 at = 0; at < count; ++at) {
        forEachBetween(groups[at], groups, [&](U32 to, PtrInterface const&) { graph.edge(at, to); });
      }
      return graph.components(std::vector<bool>(count, true));
    }
    std::array<U32, 32> reach{};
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
    U32 const all = count == 32 ? ~U32{0} : (1U << count) - 1;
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

  /// Whether nothing holds the groups of a bundle, sorted, but each other.
  bool heldOnlyByEachOther(std::vector<U32> const& groups) {
    U32 held = 0;
    std::vector<PtrInterface const*>& fromOthers = scratch_.fromOthers;
    fromOthers.clear();
    for (U32 const group : groups) {
      held += groups_[group].held;
      forEachBetween(group, groups, [&](U32, PtrInterface const& target) { fromOthers.push_back(&target); });
    }
    std::ranges::sort(fromOthers);
    for (auto at = fromOthers.begin(); at != fromOthers.end();) {
      PtrInterface const& target = **at;
      auto const next = std::find_if(at, fromOthers.end(), [&](PtrInterface const* from) { return from != &target; });
      if (target.kivMarked(Mark::held) && !heldBeyond(target, node(target).inner() + U32(next - at))) --held;
      at = next;
    }
    return held == 0;
  }

  /// Checks the bundles that may have changed: each is bundled anew by the components of its groups, which the
  /// references between them tell. One that nothing else holds is one group, due; where a group is dirty or names
  /// fewer than all its `outs`, all are walked again, by the same look.
  void checkBundles(std::vector<U32>& walked) {
    std::vector<U32> listed;
    listed.swap(bundlesDue_);
    for (U32 const bundle : listed) {
      if (!std::exchange(bundles_[bundle].listed, false)) continue;
      std::vector<U32> groups = unbundle(bundle);
      work_.searched += groups.size();
      // What is left may be one group: the others have gone, or a join gave one of them twice.
      if (groups.size() < 2) continue;
      std::ranges::sort(groups);
      if (std::ranges::any_of(groups, [&](U32 group) { return groups_[group].dirty || !namesAll(group); })) {
        for (U32 const group : groups) dirty(group);
        continue;
      }
      auto const [component, components] = componentsOf(groups);
      if (components == 1) {
        rebundle(std::move(groups), walked);
        continue;
      }
      // Each group its own component, none is bundled.
      if (components == groups.size()) continue;
      std::vector<std::vector<U32>> bundled(components);
      for (U32 at = 0; at < groups.size(); ++at) bundled[component[at]].push_back(groups[at]);
      for (std::vector<U32>& each : bundled) {
        if (each.size() > 1) rebundle(std::move(each), walked);
      }
    }
    // The list keeps its room for the next turn's.
    listed.clear();
    if (bundlesDue_.empty()) bundlesDue_.swap(listed);
  }

  /// Bundles `groups`, sorted and one component, unless nothing holds them but each other: then they are one group,
  /// due.
  void rebundle(std::vector<U32> groups, std::vector<U32>& walked) {
    if (!heldOnlyByEachOther(groups)) return void(newBundle(std::move(groups)));
    merge(groups);
    for (U32 const group : groups) {
      if (!groups_[group].members.empty()) walked.push_back(group);
    }
  }

  /// Takes a reference to the object for a look, unless its end has begun.
  static bool take(PtrInterface const& object, std::vector<Reference>& held) {
    if (object.kivEnds() || !object.kivReferencesIncUnlessNone()) return false;
    held.push_back(Reference::adopt(const_cast<PtrInterface*>(&object)));
    return true;
  }

  /// Of the groups that are due, those that still hold only themselves are checked against storage, and go, with
  /// `counts` giving the references that each member has then. One whose counts do not add up is looked at again.
  void endDue(std::vector<Reference>& ending, std::vector<U32>& counts, std::vector<U32>& walked) {
    std::vector<Due> due;
    due.swap(due_);
    for (Due const& each : due) {
      U32 const group = each.group;
      if (!std::exchange(groups_[group].due, false) || groups_[group].held > 0 || groups_[group].dirty) continue;
      std::vector<std::uintptr_t> const members = groups_[group].members;
      work_.taken += members.size();
      work_.walked += members.size();
      walked.push_back(group);
      AddressTable<U32> inside;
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
        U32 const* const found = inside.find(&object);
        U32 const references = object.references(), fromInside = found ? *found : 0;
        bool const kept = keptOrPutOff(object);
        fewer += references < fromInside;
        fewer += references > fromInside && !kept && !VFPtrInterface::enableThreadSafePointers;
        return references == fromInside && !kept;
      });
      if (!holdsOnlyItself) {
        report(fewer);
        dirty(group);
        continue;
      }
      for (std::uintptr_t const member : members) {
        PtrInterface const& object = *unhidden(member);
        U32 const* const found = inside.find(&object);
        remove(object);
        if (take(object, ending)) counts.push_back((found ? *found : 0) + 1);
      }
    }
  }

  /// Whether the bundle's groups hold nothing beyond it, each naming all that it holds beyond it; `known` keeps the
  /// answers of a walk, which breaks up no bundle that it finds so.
  bool reachesNoFurther(U32 bundle, std::vector<std::optional<bool>>& known) {
    if (bundle == noBundle) return false;
    if (known.size() <= bundle) known.resize(bundle + 1);
    if (!known[bundle]) {
      known[bundle] = std::ranges::all_of(bundles_[bundle].groups, [&](U32 group) {
        Group const& at = groups_[group];
        return at.bundle != bundle ||
               (!at.dirty && namesAll(group) && std::ranges::all_of(at.exits, [&](auto const& exit) {
                 PtrInterface const& target = *unhidden(exit.second);
                 return target.kivMarked(Mark::grouped) && groups_[node(target).group].bundle == bundle;
               }));
      });
    }
    return *known[bundle];
  }

  /// What a look walks: the objects that it takes, with its references to them, the references between them, and
  /// those that lead beyond them to copies and records that it does not enter.
  struct Walk {
    Graph graph{1};
    std::vector<Reference> held;
    std::vector<std::pair<U32, PtrInterface const*>> outward;
    /// Of each bundle that the walk meets, whether its groups hold nothing beyond it, once known.
    std::vector<std::optional<bool>> bundleReach;

    void expect(std::size_t more) {
      graph.reserve(more);
      reserveMore(held, more);
    }
  };

  /// Walks the copies that are noted and the groups that are dirty, with all that they reach, groups too, and groups it
  /// by its components; gives in `ending` what nothing holds, with the references that each has, and in `live` the
  /// look's own references to the rest.
  void regroup(std::vector<Reference>& live, std::vector<Reference>& ending, std::vector<U32>& counts,
               std::vector<U32>& walked) {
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
        ending.push_back(std::move(walk.held[at]));
        counts.push_back(walk.graph.inside(at) + 1);
      }
      return;
    }
    groupWalked(walk, isLive, live, ending, counts, walked);
  }

  /// Takes the object into the walk, unless its end has begun: gives its node.
  std::optional<U32> enter(Walk& walk, PtrInterface const& object) {
    if (U32 const* const at = walk.graph.find(object)) return *at;
    if (!take(object, walk.held)) return std::nullopt;
    ++work_.taken;
    return walk.graph.add(object);
  }

  /// A group that the walk reaches is walked whole, and grouped anew: its members leave it all at once. It leaves its
  /// bundle, whose groups that are one component with it the walk reaches too.
  void dissolve(Walk& walk, U32 group) {
    if (groups_[group].bundle != noBundle) unbundle(groups_[group].bundle);
    std::vector<std::uintptr_t> const members = std::move(groups_[group].members);
    groups_[group] = Group();
    freeGroups_.push_back(group);
    walk.expect(members.size());
    for (std::uintptr_t const member : members) {
      PtrInterface const& object = *unhidden(member);
      nodes_.erase(&object);
      object.kivMarkIs(Mark::grouped, false);
      object.kivMarkIs(Mark::held, false);
      enter(walk, object);
    }
  }

  /// Enters the noted copies and the dirty groups, and walks all that they reach but groups, or bundles, that hold
  /// nothing beyond them, which are in no cycle with what the walk reaches.
  void walkLoose(Walk& walk) {
    walk.expect(noted_.size());
    noted_.forEach([&](PtrInterface const* object, Nothing) {
      object->kivMarkIs(Mark::noted, false);
      enter(walk, *object);
    });
    noted_.clear();
    std::vector<U32> dirty;
    dirty.swap(dirty_);
    for (U32 const group : dirty) {
      if (std::exchange(groups_[group].dirty, false)) dissolve(walk, group);
    }
    Graph& graph = walk.graph;
    for (U32 at = 0; at < graph.size(); ++at) {
      ++work_.walked;
      visitHeld(graph.object(at), [&](PtrInterface const& target) {
        if (target.kivMarked(Mark::grouped)) {
          U32 const group = node(target).group;
          if (groups_[group].outs == 0 || reachesNoFurther(groups_[group].bundle, walk.bundleReach)) {
            return void(walk.outward.emplace_back(at, &target));
          }
          dissolve(walk, group);
        }
        if (U32 const* const to = graph.find(target)) return graph.edge(at, *to);
        if (target.kivIsRecord() && !target.kivIsLoose()) target.kivLooseMarkIs(true);
        if (target.kivIsLoose()) {
          if (target.kivMarkIs(Mark::noted, false)) noted_.erase(&target);
          if (std::optional<U32> const to = enter(walk, target)) return graph.edge(at, *to);
        }
        if (mayBeGrouped(target)) walk.outward.emplace_back(at, &target);
      });
    }
  }

  /// Makes a group of each live component of what the walk found, and gives what nothing holds to end.
  void groupWalked(Walk& walk, std::vector<bool> const& isLive, std::vector<Reference>& live,
                   std::vector<Reference>& ending, std::vector<U32>& counts, std::vector<U32>& walked) {
    Graph& graph = walk.graph;
    auto const found = graph.components(isLive);
    std::vector<U32> const& component = found.first;
    U32 const components = found.second;
    std::vector<U32> sizes(components, 0);
    U32 joining = 0;
    for (U32 at = 0; at < graph.size(); ++at) {
      if (component[at] == Graph::none) continue;
      ++sizes[component[at]];
      ++joining;
    }
    std::vector<U32> groupOf(components);
    for (U32 made = 0; made < components; ++made) {
      groupOf[made] = newGroup();
      groups_[groupOf[made]].members.reserve(sizes[made]);
      walked.push_back(groupOf[made]);
    }
    graph.forEachEdge([&](U32 from, U32 to) {
      if (component[from] == Graph::none || component[from] == component[to]) return;
      exitIs(groupOf[component[from]], graph.object(from), graph.object(to));
    });
    for (auto const& [from, target] : walk.outward) {
      if (component[from] != Graph::none) exitIs(groupOf[component[from]], graph.object(from), *target);
    }
    nodes_.reserve(joining);
    // Every edge within a component names its holder at its target.
    std::vector<HeldBy> heldBy = heldByIn(graph, component);
    for (U32 at = 0; at < graph.size(); ++at) {
      if (!isLive[at]) {
        ending.push_back(std::move(walk.held[at]));
        counts.push_back(graph.inside(at) + 1);
        continue;
      }
      // The look's own reference holds it from outside its group until the look lets go of it, which recounts it.
      join(graph.object(at), groupOf[component[at]], std::move(heldBy[at]));
      live.push_back(std::move(walk.held[at]));
    }
  }

  /// Ends what the look found unreached, unless something has taken hold of one since.
  void end(std::vector<Reference>& ending, std::vector<U32> const& counts) {
    report(PtrInterface::kivEnd(
        ending,
        [&](std::span<Reference const> group) {
          // Another thread may have taken a reference meanwhile: then all are looked at again.
          for (std::size_t at = 0; at < group.size(); ++at) {
            if (group[at]->references() == counts[at]) continue;
            Guard const guard(*this);
            for (Reference const& object : group) note(*object);
            lookAgain_ = true;
            return false;
          }
          return true;
        },
        [&](std::span<Reference> group, bool heard) -> std::size_t {
          // Whatever holds one of them now keeps it whole, with what it names, and nothing that stays names what
          // ends. What a hook has linked them to beyond them is let go of as they end, and looked at then.
          return heard ? keepLive(group) : 0;
        },
        [](std::span<Reference const> group) {
          // Records last, once their owners have let go of them, so that no collection finds a record emptied.
          std::vector<Reference> storage;
          for (bool const records : {false, true}) {
            for (Reference const& object : group) {
              if (object->kivIsRecord() == records) object->kivReleaseHeld(storage);
            }
          }
        }));
  }

  /// Whether a cut of the turn may have parted the group, which the next turn checks: it is one component until then
  /// only where none has.
  bool mayHaveParted(U32 group) {
    return std::ranges::any_of(groups_[group].members,
                               [&](std::uintptr_t member) { return cutting_.find(unhidden(member)) != nullptr; });
  }

  /// Whether every member of the group reaches every other through the storage of its members.
  bool isOneComponent(U32 group) {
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
  void checkGroups(std::vector<U32> const& groups) {
    auto const require = [](bool holds, char const* what) {
      if (!holds) throwInternalException(format("the copies' collector: %s", what));
    };
    noted_.forEach([&](PtrInterface const* object, Nothing) {
      require(object->kivMarked(Mark::noted) && !object->kivMarked(Mark::grouped), "a noted object is unmarked");
    });
    bool const counting = !VFPtrInterface::enableThreadSafePointers;
    for (U32 const group : groups) {
      Group const& at = groups_[group];
      AddressTable<U32> inside;
      U32 held = 0, outs = 0;
      for (U32 slot = 0; slot < at.members.size(); ++slot) {
        PtrInterface const& member = *unhidden(at.members[slot]);
        Node const* const found = nodes_.find(&member);
        require(found && found->group == group && found->slot == slot, "a member is not where its group lists it");
        require(member.kivMarked(Mark::grouped) && !member.kivMarked(Mark::noted), "a member is not marked grouped");
        held += member.kivMarked(Mark::held);
        forEachHeld(member, [&](PtrInterface const& target) {
          require(!target.kivMarked(Mark::grouped) || nodes_.find(&target), "a grouped object is in no group");
          require(!target.kivIsRecord() || target.kivMarked(Mark::grouped) || target.kivMarked(Mark::noted),
                  "a record of a member is in no group");
          require(!target.kivMarked(Mark::noted) || noted_.find(&target), "a noted object is not among those noted");
          if (inGroup(target, group)) ++*inside.insert(&target, 0).first;
          outs += leadsOut(target, group);
        });
      }
      require(held == at.held, "a group's count of members held from outside is not theirs");
      require(at.dirty || mayHaveParted(group) || isOneComponent(group),
              "a group is not one component of what its members' storage holds");
      require(outs == at.outs || at.dirty, "a group's count of references beyond it is not what its members hold");
      for (auto const& [holder, target] : at.exits) {
        require(at.dirty ||
                    (at.exits.size() <= at.outs && inGroup(*unhidden(holder), group) &&
                     leadsOut(*unhidden(target), group) && unhidden(holder)->kivCountHeld(*unhidden(target)) > 0),
                "a reference that a group names beyond it is not one that it holds");
      }
      require(held > 0 || at.members.empty() || at.due || at.dirty, "a group that nothing holds is not due");
      require(at.bundle == noBundle ||
                  (!at.members.empty() && std::ranges::count(bundles_.at(at.bundle).groups, group) > 0),
              "a bundled group is not one that its bundle names");
      for (std::uintptr_t const key : at.members) {
        PtrInterface const& member = *unhidden(key);
        U32 const* const found = inside.find(&member);
        require((found ? *found : 0) == node(member).inner() || at.dirty,
                "a member's count from its group is not what its group holds of it");
        node(member).heldBy.forEach([&](PtrInterface const& holder, U32 count) {
          require(at.dirty || (inGroup(holder, group) && holder.kivCountHeld(member) == count),
                  "a member that its node lists as a holder does not hold it so");
          return true;
        });
        if (!counting || at.dirty) continue;
        require(heldBeyond(member, node(member).inner()) == member.kivMarked(Mark::held),
                "a member's mark of being held is not its count's");
      }
    }
  }

  static void report(U32 copies) {
    if (copies > 0) log(miscounted, format("%u of them", copies));
  }

  std::thread::id loopThread_;
  std::atomic<Waker*> waker_ = nullptr;
  std::mutex mutex_;
  /// The objects to group when the loop next turns, which a leak checker sees as held until then.
  AddressTable<Nothing, false> noted_;
  AddressTable<Node> nodes_;
  std::vector<Group> groups_;
  std::vector<U32> freeGroups_;
  /// A group that is due, with one of its members, through which a leak checker sees the group as held until the loop
  /// turns: it is one component.
  struct Due {
    U32 group;
    PtrInterface const* member;
  };
  std::vector<Due> due_;
  std::vector<U32> dirty_;
  std::vector<Bundle> bundles_;
  std::vector<U32> freeBundles_;
  /// Bundles that the next turn checks, with some that it need not.
  std::vector<U32> bundlesDue_;
  /// What the storage of a member let go of within its group, to check when the loop turns: hidden addresses.
  struct Cut {
    /// The holder has ended since.
    static constexpr std::uintptr_t ended = 0;
    /// The target has ended since, and its cuts are handed on to what it held.
    static constexpr std::uintptr_t gone = 0;
    std::uintptr_t holder;
    std::uintptr_t target;
    /// The places, counted from 1, of the cut before it by the same holder and of the one before it of the same
    /// target, or 0.
    U32 nextOfHolder;
    U32 nextOfTarget;
  };
  /// The places, counted from 1, of the last cut by an object and of the last cut of it, or 0.
  struct CutsOf {
    U32 ofHolder = 0;
    U32 ofTarget = 0;
  };
  std::vector<Cut> cuts_;
  /// The lists of the searches and checks, each of which a write or a turn makes a few times, kept with their room
  /// from one to the next; none of them calls another that uses the same list.
  struct Scratch {
    /// Of `reaches`.
    AddressTable<Nothing> found;
    AddressTable<Nothing> seen;
    std::vector<PtrInterface const*> ahead;
    /// Of `wayTo`.
    std::vector<U32> groups;
    std::vector<std::pair<std::size_t, std::size_t>> ways;
    std::vector<bool> reachingGroups;
    /// The groups that a write joins.
    std::vector<U32> joining;
    /// Of `checkCuts` and `part`.
    std::vector<Check> checks;
    /// What a group's cuts name, each as a holder, a target or both.
    AddressTable<U32> listed;
    std::vector<PtrInterface const*> holders;
    std::vector<PtrInterface const*> olds;
    std::vector<PtrInterface const*> toReach;
    std::vector<PtrInterface const*> reaching;
    /// Of `heldOnlyByEachOther`.
    std::vector<PtrInterface const*> fromOthers;

    /// Once a look is over, the room that a large turn made its lists take goes; each use empties its list first. The
    /// tables of a search hold no more than its steps.
    void trim() {
      auto const giveBackLarge = [](auto&... lists) { ((lists.clear(), giveBackIfLarge(lists)), ...); };
      giveBackLarge(ahead, groups, ways, reachingGroups, joining, checks, holders, olds, toReach, reaching, fromOthers);
      listed.clearKeepingRoom();
    }
  } scratch_;
  /// The holders and the targets of `cuts_`, or addresses where one lay, each with the lists of its cuts.
  AddressTable<CutsOf> cutting_;
  /// Something is due, dirty, noted or cut, or the lists of groups may be given back: the loop should turn.
  bool wake_ = false;
  CollectorWork work_;
  bool looking_ = false;
  bool lookAgain_ = false;
  DeferredCall turn_{[this] { look(); }};
};

} // namespace

void watchCopy(Entity& copy) { Collector::get().watch(copy); }

CollectorWork collectorWork() { return Collector::get().work(); }

void checkCopies() { Collector::get().check(); }

} // namespace Kiv::NboAttrLog

// Copies that hold only each other: found by what their storage holds, and let go of together once the event loop
// turns.
//
// A look sets each copy's count of references against those that the storage of the others that it walks holds to it.
// A copy with more is held from elsewhere, and so is everything that it reaches; nobody reaches the rest.
//
// What a look costs follows what has changed, not what the program keeps. Every copy that a look finds held is settled,
// with its share: how many of its references the settled copies' storage holds. A settled copy with more references
// than its share is held from elsewhere, without a walk: by this process's code, a hook, a tree still mounted, or a
// copy not yet settled. So a look stops there, and whatever that copy's storage holds inside the walk shows as a count
// above the references found inside. Of the settled copies, those that the last look to walk them found held from
// elsewhere are anchored: only these can lose what holds the rest. So a copy is noted, to be looked at, only where
// reachability can have changed:
//   - a copy that is not settled is released;
//   - an anchored copy is released down to its share, so that it has lost its last hold from elsewhere;
//   - a settled copy ends by its count, becomes loose no longer, or is about to be written by this process's code: what
//     its storage holds loses a share and is noted; one that ends or is mounted again leaves the settled ones, and a
//     written one keeps its own share and is looked at once it is written, to give what it holds then a share again.
// A release that leaves a settled copy above its share changes nothing, and neither does one of a settled copy that is
// not anchored: it was held by the settled copies' storage alone, which only the changes above change. A noted copy
// that is settled and above its share again when the loop turns, such as a top that the program took back, is not
// walked.
//
// One change no release tells: a copy becomes loose that settled copies may name, as a copy that was loose and settled
// once is, or one that a walk found named by a loose copy while it was mounted. Then the shares may be short, and a
// whole look over every loose copy counts them afresh, at the latest `minimalWholeLookInterval` after the last whole
// look, or 64 times as long as that took, if that is longer.
//
// The invariants, kept under the collector's lock while threads share counts, and checked in the sanitized build:
//   - a copy carries `noted` while it is in `noted_`, and `settled` exactly while it is in `settled_`;
//   - `anchored` lies only with `settled`, and every mark only on a loose copy;
//   - a copy in `rewritten_` is settled and noted;
//   - unless `unsure_`, a settled copy's share is the number of references to it that the storage of the settled copies
//     not in `rewritten_` holds.
#include <Kiv/log/Copies.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/Log.h>
#include <Kiv/system/OwnedFd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Kiv::NboAttrLog {

namespace {

using Mark = PtrInterface::WatchMark;

/// A whole look comes at the latest this long after the last, or 64 times as long as the last took, if that is longer.
constexpr Seconds minimalWholeLookInterval = 1;

#ifdef KIV_CHECK_INVARIANTS
constexpr bool checking = true;
#else
constexpr bool checking = false;
#endif

constinit LogHandle miscounted("KIV_COPIES_MISCOUNTED", logError, "%s",
                               "The attribute log found copies whose references it could not account for, and kept "
                               "them",
                               ContactSupport);

/// What a look does on this thread that changes nothing that a look must see: it lets go of its reference to a copy, or
/// walks, which may take and drop references.
struct Unseen {
  PtrInterface const* dropped = nullptr;
  bool walking = false;
};
constinit thread_local Unseen unseen;

struct Nothing {};

/// Addresses, each with a value, in one open table: as many come and go as a session has members when it ends, so one
/// that leaves leaves a gap, which the table's next growth takes out. A table that is `hidden` holds none of them: it
/// keeps each address inverted, so that a leak checker does not take it for a reference.
template <class Value, bool hidden = true>
class AddressTable {
public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  Value* find(PtrInterface const* object) {
    if (slots_.empty()) return nullptr;
    std::uintptr_t const key = keyOf(object);
    for (std::size_t at = place(key); slots_[at].key != none; at = (at + 1) & mask()) {
      if (slots_[at].key == key) return &slots_[at].value;
    }
    return nullptr;
  }

  /// The value of `object`, with `value` if it is new, and whether it is.
  std::pair<Value*, bool> insert(PtrInterface const* object, Value value) {
    if (4 * (used_ + 1) > 3 * slots_.size()) grow();
    std::uintptr_t const key = keyOf(object);
    std::size_t free = slots_.size();
    std::size_t at = place(key);
    for (; slots_[at].key != none; at = (at + 1) & mask()) {
      if (slots_[at].key == key) return {&slots_[at].value, false};
      if (slots_[at].key == gap && free == slots_.size()) free = at;
    }
    if (free != slots_.size()) {
      at = free;
    } else {
      ++used_;
    }
    slots_[at] = {key, value};
    ++size_;
    return {&slots_[at].value, true};
  }

  bool erase(PtrInterface const* object) {
    if (slots_.empty()) return false;
    std::uintptr_t const key = keyOf(object);
    for (std::size_t at = place(key); slots_[at].key != none; at = (at + 1) & mask()) {
      if (slots_[at].key != key) continue;
      slots_[at].key = gap;
      --size_;
      return true;
    }
    return false;
  }

  template <class Visit>
  void forEach(Visit visit) {
    for (Slot& slot : slots_) {
      if (slot.key != none && slot.key != gap) visit(objectOf(slot.key), slot.value);
    }
  }

  void clear() {
    slots_ = {};
    size_ = used_ = 0;
  }

private:
  static constexpr std::uintptr_t none = 0;
  /// No object lies at this address, nor at the one that it inverts.
  static constexpr std::uintptr_t gap = 1;

  struct Slot {
    std::uintptr_t key = none;
    Value value{};
  };

  static std::uintptr_t keyOf(PtrInterface const* object) {
    return hidden ? ~reinterpret_cast<std::uintptr_t>(object) : reinterpret_cast<std::uintptr_t>(object);
  }
  static PtrInterface const* objectOf(std::uintptr_t key) {
    return reinterpret_cast<PtrInterface const*>(hidden ? ~key : key);
  }
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t place(std::uintptr_t key) const {
    return (reinterpret_cast<std::uintptr_t>(objectOf(key)) >> 3) * 2654435761U & mask();
  }

  void grow() {
    std::vector<Slot> old(std::bit_ceil(std::max<std::size_t>(16, 4 * size_)));
    old.swap(slots_);
    size_ = used_ = 0;
    for (Slot const& slot : old) {
      if (slot.key != none && slot.key != gap) insert(objectOf(slot.key), slot.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  /// Filled slots and gaps, which both lengthen a search.
  std::size_t used_ = 0;
};

/// What the copies that the caller holds reach, over the storage of the loose copies among it.
class Graph final : public HeldSink {
public:
  enum class Reach {
    /// Every loose copy that they reach.
    everything,
    /// Stops at settled copies held from elsewhere: those with more references than their share, as `shareOf` gives
    /// it, beside those from walked copies whose storage gives no share, as `givesShare` tells.
    untilHeld,
    /// Only the copies that the caller holds.
    held,
  };

  using ShareOf = std::function<std::optional<U32>(PtrInterface const&)>;
  using GivesShare = std::function<bool(PtrInterface const&)>;

  Graph(std::span<Reference const> held, Reach reach, ShareOf shareOf = nullptr, GivesShare givesShare = nullptr)
      : reach_(reach), shareOf_(std::move(shareOf)), givesShare_(std::move(givesShare)) {
    nodes_.reserve(held.size());
    for (auto const& copy : held) {
      auto const [node, isNew] = index_.insert(copy.ptr(), nodes_.size());
      if (isNew) add(copy.ptr(), Kind::copy, none);
      ++nodes_[*node].inside;
      ++nodes_[*node].own;
    }
    held_ = nodes_.size();
    walk();
    solve();
    while (walkStopsHeldOnlyHere()) {
      walk();
      solve();
    }
  }

  /// The copies that nobody else reaches, held here.
  /// Gives in `counts` the references that each of them has once the caller holds it once: those that the others'
  /// storage holds, and that one.
  std::vector<Reference> unreached(std::span<Reference> held, std::vector<U32>* counts = nullptr) const {
    std::vector<Reference> unreached;
    for (U32 node = 0; node < nodes_.size(); ++node) {
      Node const& at = nodes_[node];
      if (at.live || at.kind != Kind::copy) continue;
      if (counts) counts->push_back(at.inside - at.own + 1);
      // The caller's own reference moves, where it has one: the first nodes are those that it holds, in its order.
      if (node < held.size() && held[node] == at.object) {
        unreached.push_back(std::move(held[node]));
      } else {
        unreached.emplace_back(const_cast<PtrInterface*>(at.object));
      }
    }
    return unreached;
  }

  /// What a look learnt of a copy that it found held, walked or not.
  struct Held {
    PtrInterface const& copy;
    /// Walked, rather than taken as held from elsewhere.
    bool walked;
    /// Of its references, those that are neither the caller's nor held by the storage of the copies that do not stay.
    U32 staying;
  };

  /// Gives `visit` each copy that it found held.
  template <class Visit>
  void forEachHeld(Visit visit) const {
    for (Node const& node : nodes_) {
      if (!node.live || node.kind == Kind::record) continue;
      visit(Held{*node.object, node.kind == Kind::copy, node.object->references() - node.own - node.fromLeaving});
    }
  }

  /// Gives `visit` each reference that the storage of a copy that stays holds to another loose one, as the holding
  /// copy and the held one.
  template <class Visit>
  void forEachStayingReference(Visit visit) const {
    for (auto const& [from, to] : edges_) {
      U32 const holder = ownerOf(from);
      if (nodes_[holder].live && nodes_[to].kind != Kind::record) visit(*nodes_[holder].object, *nodes_[to].object);
    }
  }

  /// Gives `visit` each reference that a copy that does not stay holds to one that does, as the two copies.
  template <class Visit>
  void forEachLeavingReference(Visit visit) const {
    for (auto const& [from, to] : edges_) {
      U32 const holder = ownerOf(from);
      Node const& target = nodes_[to];
      if (!nodes_[holder].live && target.live && target.kind != Kind::record) {
        visit(*nodes_[holder].object, *target.object);
      }
    }
  }

  /// The copies walked.
  U32 walked() const { return walked_; }
  /// Whether a copy walked names one that is not loose, which may become loose later, named by settled copies.
  bool namesOthers() const { return namesOthers_; }
  /// Copies whose references exceed those that storage shows, which can only be a fault: they are kept.
  U32 miscounted() const { return miscounted_; }

private:
  static constexpr U32 none = ~U32{0};

  enum class Kind : U8 {
    copy,
    /// A record of a copy's collection, which the collection holds once and which may be held from elsewhere too.
    record,
    /// Not walked: held from elsewhere.
    stop,
  };

  struct Node {
    PtrInterface const* object;
    /// For a record, the copy that holds it.
    U32 owner;
    /// Of its references, those that the storage of the others here holds, and those of the caller.
    U32 inside;
    /// Of those, the caller's, and those from copies that do not stay.
    U32 own;
    U32 fromLeaving;
    /// For a copy that it stopped at, its share.
    U32 share;
    Kind kind;
    bool live;
    /// Walked after all, once the walk had stopped at it.
    bool expanded;
  };

  U32 ownerOf(U32 node) const { return nodes_[node].kind == Kind::record ? nodes_[node].owner : node; }

  void add(PtrInterface const* object, Kind kind, U32 owner) {
    nodes_.push_back({object, owner, 0, 0, 0, 0, kind, false, false});
    if (kind == Kind::copy) unvisited_.push_back(nodes_.size() - 1);
  }

  void walk() {
    Unseen& here = unseen;
    here.walking = true;
    while (!unvisited_.empty()) {
      visiting_ = unvisited_.back();
      unvisited_.pop_back();
      // Asked here, where no storage lends the copy a reference for a moment, as a look-up may.
      Node& at = nodes_[visiting_];
      if (visiting_ >= held_ && reach_ == Reach::untilHeld && !at.expanded) {
        if (std::optional<U32> const share = shareOf_(*at.object); share && at.object->references() > *share) {
          at.kind = Kind::stop;
          at.share = *share;
          continue;
        }
      }
      ++walked_;
      auto* const object = const_cast<PtrInterface*>(nodes_[visiting_].object);
      object->kivVisitHeld(*this);
    }
    here.walking = false;
  }

  void held(PtrInterface const* holder, PtrInterface const* target) override {
    if (!target) return;
    U32 from = visiting_;
    if (holder != nodes_[visiting_].object) {
      auto const [record, isNew] = index_.insert(holder, nodes_.size());
      if (isNew) {
        add(holder, Kind::record, visiting_);
        edge(visiting_, *record);
      }
      from = *record;
    }
    if (!target->kivIsLoose()) {
      namesOthers_ |= target->kivIsCopy();
      return;
    }
    auto const [to, isNew] = index_.insert(target, nodes_.size());
    if (isNew) {
      if (reach_ == Reach::held) return void(index_.erase(target));
      add(target, Kind::copy, none);
    }
    edge(from, *to);
  }

  /// Walks the copies that it stopped at after all where all that holds one beside its share lies in the walk, in
  /// storage that gives no share, as that of a copy that has not settled, or that has been written, does: such a copy
  /// is held from elsewhere only if the walk shows it. Tells whether there are any.
  bool walkStopsHeldOnlyHere() {
    std::vector<U32> unshared(nodes_.size(), 0);
    bool any = false;
    for (auto const& [from, to] : edges_) {
      U32 const holder = ownerOf(from);
      if (nodes_[to].kind == Kind::stop && nodes_[holder].kind == Kind::copy && !givesShare_(*nodes_[holder].object)) {
        ++unshared[to];
      }
    }
    for (U32 node = 0; node < nodes_.size(); ++node) {
      Node& at = nodes_[node];
      if (at.kind != Kind::stop || at.object->references() > at.share + unshared[node]) continue;
      at.kind = Kind::copy;
      at.expanded = true;
      unvisited_.push_back(node);
      any = true;
    }
    return any;
  }

  void edge(U32 from, U32 to) {
    edges_.push_back({from, to});
    ++nodes_[to].inside;
  }

  /// Marks live what is held from elsewhere, and all that it reaches.
  void solve() {
    std::vector<U32> first(nodes_.size() + 1, 0);
    for (auto const& [from, to] : edges_) ++first[from + 1];
    for (U32 node = 0; node < nodes_.size(); ++node) first[node + 1] += first[node];
    std::vector<U32> targets(edges_.size());
    std::vector<U32> next(first.begin(), first.end() - 1);
    for (auto const& [from, to] : edges_) targets[next[from]++] = to;

    std::vector<U32> live;
    miscounted_ = 0;
    for (U32 node = 0; node < nodes_.size(); ++node) {
      Node& at = nodes_[node];
      at.fromLeaving = 0;
      U32 const references = at.object->references();
      if (references < at.inside) ++miscounted_;
      bool const held =
          at.kind == Kind::stop || references != at.inside || at.object->kivIsKept() || at.object->kivEndsLater();
      at.live = held;
      if (held) live.push_back(node);
    }
    while (!live.empty()) {
      U32 const node = live.back();
      live.pop_back();
      for (U32 edge = first[node]; edge < first[node + 1]; ++edge) {
        if (Node& to = nodes_[targets[edge]]; !std::exchange(to.live, true)) live.push_back(targets[edge]);
      }
    }
    for (auto const& [from, to] : edges_) nodes_[to].fromLeaving += !nodes_[ownerOf(from)].live;
  }

  std::vector<Node> nodes_;
  std::vector<std::pair<U32, U32>> edges_;
  AddressTable<U32> index_;
  Reach reach_;
  ShareOf shareOf_;
  GivesShare givesShare_;
  /// The first nodes are those that the caller holds, which are walked whatever their shares.
  U32 held_ = 0;
  std::vector<U32> unvisited_;
  U32 visiting_ = 0;
  U32 walked_ = 0;
  bool namesOthers_ = false;
  U32 miscounted_ = 0;
};

/// Lets go of references without noting the copies again: what they name has just been looked at. One that is the
/// last ends as ever.
void dropLooked(std::vector<Reference>& held) {
  Unseen& here = unseen;
  for (Reference& copy : held) {
    here.dropped = copy.ptr();
    copy = nullptr;
  }
  here.dropped = nullptr;
  held.clear();
}

/// Notes the loose copies whose releases can change what nothing reaches, on any thread, and looks at them on the
/// thread of the event loop once it turns. Every change of a copy's marks, of its share and of the tables is made under
/// its lock while threads share counts.
class Collector final : public PtrInterface::ReleaseWatcher {
public:
  /// Never destroyed: copies may end at exit.
  static Collector& get() {
    static Collector& collector = *new Collector;
    return collector;
  }

  void handleRelease(PtrInterface const& copy) noexcept override {
    if (ignores(copy)) return;
    bool due = false;
    {
      Guard const guard(*this);
      due = note(copy, copy.references());
    }
    if (due) schedule();
  }

  U32 letGo(PtrInterface const& copy) noexcept override {
    if (ignores(copy)) return copy.kivReleaseReference();
    bool due = false;
    U32 left = 0;
    {
      // A look takes the copies noted under the lock too, and so it either counts without this reference, or finds
      // the copy noted again: while one is under way, every release is noted, since this thread may have taken a
      // reference through the copy that the look has already counted without.
      Guard const guard(*this);
      left = copy.kivReleaseReference();
      if (left > 0) due = looking_ ? noteAlways(copy) : note(copy, left);
    }
    if (due) schedule();
    return left;
  }

  void looseIs(PtrInterface const& copy, bool loose) noexcept override {
    bool due = false;
    {
      Guard const guard(*this);
      if (!loose) {
        // Settled copies may name it, and they would hold it once it is loose again.
        namesOthers_ |= copy.kivMarked(Mark::settled);
        due = drop(copy, true);
      } else if (namesOthers_) {
        due = doubt();
      }
      copy.kivLooseMarkIs(loose);
    }
    if (due) schedule();
  }

  void forget(PtrInterface const& copy, bool alone) noexcept override {
    bool due = false;
    {
      // What a group that a look found unreached held, the look accounts for itself.
      Guard const guard(*this);
      due = drop(copy, alone);
    }
    if (due) schedule();
  }

  void handleTake(PtrInterface const&) noexcept override {}

  void storing(PtrInterface const& copy, PtrInterface const*, PtrInterface const*) noexcept override {
    bool due = false;
    {
      // A settled copy whose storage is about to change gives no share until a look walks it again: what it holds
      // now loses its share, and once the change is made, the copy is looked at, and gives a share to what it holds
      // then. So a copy that the change leaves unreached goes by the next turn.
      Guard const guard(*this);
      if (copy.kivMarked(Mark::settled) && rewritten_.insert(&copy, {}).second) {
        due = releaseHeld(copy);
        due = noteAlways(copy) || due;
      }
    }
    if (due) schedule();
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

private:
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

  void schedule() noexcept {
    if (!VFPtrInterface::enableThreadSafePointers || std::this_thread::get_id() == loopThread_) {
      return turn_.schedule();
    }
    if (Waker* const waker = waker_.load(std::memory_order_acquire)) waker->wake();
  }

  /// Whether a release of the copy changes nothing that a look must see: a look's own, or one within the copy's end.
  static bool ignores(PtrInterface const& copy) {
    Unseen const& here = unseen;
    return here.walking || &copy == here.dropped || copy.kivEnds();
  }

  /// Notes a copy of which a reference goes, leaving `left`, where that can change what nothing reaches. Tells whether
  /// the loop should look.
  bool note(PtrInterface const& copy, U32 left) {
    if (!copy.kivIsLoose() || copy.kivMarked(Mark::noted)) return false;
    if (copy.kivMarked(Mark::settled) && (!copy.kivMarked(Mark::anchored) || left > share(copy))) return false;
    return noteAlways(copy);
  }

  /// Notes the copy, unless its end has begun, which another thread may have seen only once it held the lock.
  bool noteAlways(PtrInterface const& copy) {
    if (!copy.kivIsLoose() || copy.kivEnds() || copy.kivMarkIs(Mark::noted, true)) return false;
    noted_.insert(&copy, {});
    return true;
  }

  U32& share(PtrInterface const& copy) { return *settled_.find(&copy); }

  /// The shares may no longer add up: a whole look comes in time. Tells whether the loop should arm its time.
  bool doubt() { return !std::exchange(unsure_, true); }

  /// Takes the copy off the tables, and its marks with it: it ends, or is loose no longer. If it was settled and its
  /// storage `counts`, what that holds loses its share. Tells whether the loop should look.
  bool drop(PtrInterface const& copy, bool counts) {
    bool const rewritten = rewritten_.erase(&copy);
    if (copy.kivMarkIs(Mark::noted, false)) noted_.erase(&copy);
    if (!copy.kivMarked(Mark::settled)) return false;
    bool const due = counts && !rewritten && releaseHeld(copy);
    copy.kivMarkIs(Mark::settled, false);
    copy.kivMarkIs(Mark::anchored, false);
    settled_.erase(&copy);
    return due;
  }

  /// What the settled copy's storage holds loses the share that it gives, and each settled copy among it is noted and
  /// anchored, since the copy may have been all that reached it, and now holds it as from elsewhere until it lets go.
  /// Tells whether the loop should look.
  bool releaseHeld(PtrInterface const& copy) {
    struct Shares final : HeldSink {
      Collector& collector;
      bool due = false;
      explicit Shares(Collector& collector) : collector(collector) {}
      void held(PtrInterface const*, PtrInterface const* target) override {
        if (!target || !target->kivMarked(Mark::settled)) return;
        U32& left = collector.share(*target);
        left -= left > 0;
        target->kivMarkIs(Mark::anchored, true);
        due |= collector.noteAlways(*target);
      }
    } shares(*this);
    auto* const object = const_cast<PtrInterface*>(&copy);
    for (HeldOps const* storage : object->fwkType()->heldStorage()) storage->visit(object, shares);
    return shares.due;
  }

  /// The copies to look at that still live, held, and no longer noted: those noted since the last look, and in a whole
  /// look every settled one. Tells whether the look is whole.
  bool take(std::vector<Reference>& held) {
    Guard const guard(*this);
    bool const whole = std::exchange(wholeLookDue_, false);
    if (whole) unsure_ = false;
    looking_ = true;
    held.reserve(noted_.size() + (whole ? settled_.size() : 0));
    // The reference comes first: one whose last reference has just gone on another thread keeps its mark, so that its
    // end waits for the lock, and is left to that end.
    auto const hold = [&](PtrInterface const* copy) {
      if (!copy->referencesIncUnlessNone()) return false;
      held.push_back(Reference::adopt(const_cast<PtrInterface*>(copy)));
      return true;
    };
    if (whole) settled_.forEach([&](PtrInterface const* copy, U32) { hold(copy); });
    work_.taken += noted_.size() + (whole ? settled_.size() : 0);
    noted_.forEach([&](PtrInterface const* copy, Nothing) {
      bool const settled = copy->kivMarked(Mark::settled);
      // A settled one that is held from elsewhere again, as one taken back before the loop turned, needs no look: a
      // release that leaves it at its share again notes it again, as it is anchored. One that has been written is
      // walked, to give what it holds now its share.
      if (settled && !whole && copy->references() > share(*copy) && !rewritten_.find(copy)) {
        copy->kivMarkIs(Mark::noted, false);
        return;
      }
      if ((settled && whole) || hold(copy)) copy->kivMarkIs(Mark::noted, false);
    });
    noted_.clear();
    return whole;
  }

  /// Settles the copies that the look found held, with their shares; it anchors those held from elsewhere, beside the
  /// copies that leave.
  void settle(Graph const& graph, bool whole) {
    Guard const guard(*this);
    namesOthers_ = graph.namesOthers() || (!whole && namesOthers_);
    // A walked copy that settles now, or in a whole look again, counts its share afresh, from every reference that a
    // copy which stays settled holds to it; one settled before gains those of the copies that settle now. Shares
    // follow storage, not counts, so one that another thread has let go of meanwhile settles too, and stays noted, to
    // be looked at again.
    std::vector<PtrInterface const*> fresh;
    graph.forEachHeld([&](Graph::Held const& held) {
      PtrInterface const& copy = held.copy;
      if (!held.walked || !copy.kivIsLoose()) return;
      if (copy.kivMarkIs(Mark::settled, true) && !whole) return;
      *settled_.insert(&copy, 0).first = 0;
      fresh.push_back(&copy);
    });
    AddressTable<Nothing> isFresh;
    for (PtrInterface const* copy : fresh) isFresh.insert(copy, {});
    // A written copy that the look walked gives what it holds now its share again, as one that settles now does.
    AddressTable<Nothing> givesAgain;
    graph.forEachHeld([&](Graph::Held const& held) {
      if (held.walked && rewritten_.erase(&held.copy)) givesAgain.insert(&held.copy, {});
    });
    if (whole) rewritten_.clear();
    graph.forEachStayingReference([&](PtrInterface const& holder, PtrInterface const& target) {
      if (!holder.kivMarked(Mark::settled) || !target.kivMarked(Mark::settled)) return;
      if (isFresh.find(&holder) || givesAgain.find(&holder) || isFresh.find(&target)) ++share(target);
    });
    graph.forEachLeavingReference([&](PtrInterface const& holder, PtrInterface const& target) {
      if (!holder.kivMarked(Mark::settled) || !target.kivMarked(Mark::settled) || isFresh.find(&target)) return;
      U32& left = share(target);
      left -= left > 0;
    });
    // Held from elsewhere is what a copy that the walk stopped at is too, and it may be all that holds what the look
    // walked. One that another thread has let go of meanwhile is looked at again, and counts as held until then.
    graph.forEachHeld([&](Graph::Held const& held) {
      PtrInterface const& copy = held.copy;
      if (!copy.kivMarked(Mark::settled)) return;
      bool const anchored =
          copy.kivMarked(Mark::noted) || copy.kivIsKept() || copy.kivEndsLater() || held.staying > share(copy);
      copy.kivMarkIs(Mark::anchored, anchored);
    });
  }

  /// The invariants of the marks and the tables, and of the shares unless they may be short.
  void checkInvariants() {
    auto const require = [](bool holds, char const* what) {
      if (!holds) throwInternalException(format("the copies' collector: %s", what));
    };
    noted_.forEach([&](PtrInterface const* copy, Nothing) {
      require(copy->kivMarked(Mark::noted) && copy->kivIsLoose(), "a noted copy is unmarked or not loose");
    });
    AddressTable<U32> counted;
    struct Counter final : HeldSink {
      Collector& collector;
      AddressTable<U32>& counted;
      Counter(Collector& collector, AddressTable<U32>& counted) : collector(collector), counted(counted) {}
      void held(PtrInterface const*, PtrInterface const* target) override {
        if (target && target->kivMarked(Mark::settled) && collector.settled_.find(target))
          ++*counted.insert(target, 0).first;
      }
    } counter(*this, counted);
    rewritten_.forEach([&](PtrInterface const* copy, Nothing) {
      require(copy->kivMarked(Mark::settled) && copy->kivMarked(Mark::noted),
              "a written copy is not settled and noted");
    });
    settled_.forEach([&](PtrInterface const* copy, U32) {
      require(copy->kivMarked(Mark::settled) && copy->kivIsLoose(), "a settled copy is unmarked or not loose");
      if (rewritten_.find(copy)) return;
      auto* const object = const_cast<PtrInterface*>(copy);
      for (HeldOps const* storage : object->fwkType()->heldStorage()) storage->visit(object, counter);
    });
    if (unsure_) return;
    settled_.forEach([&](PtrInterface const* copy, U32 share) {
      U32 const* const found = counted.find(copy);
      require((found ? *found : 0) == share, "a settled copy's share is not what settled copies hold of it");
    });
  }

  void look() {
    // A hook that serves the loop leaves what it notes to the next turn, once this look is over.
    if (lookUnderWay_) return void(lookAgain_ = true);
    lookUnderWay_ = true;
    std::vector<Reference> held;
    bool const whole = take(held);
    // However long it takes, whole looks take no more than a small share of the loop's time.
    Seconds const start = whole ? now() : 0;
    if (!held.empty()) examine(held, whole);
    checkAfterLook();
    if (whole) {
      lastWholeLook_ = now();
      wholeLookInterval_ = std::max(minimalWholeLookInterval, 64 * (lastWholeLook_ - start));
    }
    {
      Guard const guard(*this);
      looking_ = false;
      if (unsure_ && !wholeLookTime_.armed()) wholeLookTime_.timeIs(lastWholeLook_ + wholeLookInterval_);
    }
    lookUnderWay_ = false;
    if (std::exchange(lookAgain_, false)) turn_.schedule();
  }

  void examine(std::vector<Reference>& held, bool whole) {
    Graph const graph(
        held, whole ? Graph::Reach::everything : Graph::Reach::untilHeld,
        [&](PtrInterface const& copy) -> std::optional<U32> {
          Guard const guard(*this);
          if (!copy.kivMarked(Mark::settled)) return std::nullopt;
          return share(copy);
        },
        [&](PtrInterface const& holder) {
          Guard const guard(*this);
          return holder.kivMarked(Mark::settled) && !rewritten_.find(&holder);
        });
    {
      Guard const guard(*this);
      work_.walked += graph.walked();
    }
    report(graph.miscounted());
    std::vector<U32> counts;
    std::vector<Reference> ending = graph.unreached(held, &counts);
    // Another thread may have taken a reference through a copy that it let go of meanwhile, after the look had counted
    // those of the other: then the counts may not add up, and all are looked at again.
    if (std::ranges::any_of(ending, [](Reference const& copy) { return copy->kivMarked(Mark::noted); })) {
      Guard const guard(*this);
      for (auto const* copies : {&held, &ending}) {
        for (Reference const& copy : *copies) {
          if (copy) noteAlways(*copy);
        }
      }
      if (whole) wholeLookDue_ = unsure_ = true;
      lookAgain_ = true;
      return;
    }
    settle(graph, whole);
    dropLooked(held);
    if (ending.empty()) return;
    report(PtrInterface::kivEnd(
        ending,
        [&](std::span<Reference const> group) {
          // Another thread may have locked a weak pointer to one since the look counted, and then what holds one may
          // hold more: all are looked at again.
          for (std::size_t at = 0; at < group.size(); ++at) {
            if (group[at]->references() == counts[at]) continue;
            Guard const guard(*this);
            for (Reference const& copy : group) noteAlways(*copy);
            lookAgain_ = true;
            return false;
          }
          return true;
        },
        [&](std::span<Reference> group, bool heard) -> std::size_t {
          if (!heard) return 0;
          // Whatever holds one of them now keeps it whole, with what it names, and nothing that stays names what
          // ends. What a hook has linked them to beyond them is let go of as they end, and looked at then.
          Graph const again(group, Graph::Reach::held);
          report(again.miscounted());
          AddressTable<Nothing> saved;
          again.forEachHeld([&](Graph::Held const& kept) { saved.insert(&kept.copy, {}); });
          return std::partition(group.begin(), group.end(),
                                [&](Reference const& copy) { return saved.find(copy.ptr()) != nullptr; }) -
                 group.begin();
        },
        [](std::span<Reference const> group) {
          std::vector<Reference> storage;
          for (Reference const& copy : group) {
            for (HeldOps const* held : copy->fwkType()->heldStorage()) held->release(copy.ptr(), storage);
          }
        }));
  }

  void checkAfterLook() {
    if constexpr (checking) {
      Guard const guard(*this);
      checkInvariants();
    }
  }

  static void report(U32 copies) {
    if (copies > 0) log(miscounted, format("%u of them", copies));
  }

  std::thread::id loopThread_;
  std::atomic<Waker*> waker_ = nullptr;
  std::mutex mutex_;
  /// The copies to look at when the loop next turns, which a leak checker sees as held until then.
  AddressTable<Nothing, false> noted_;
  /// The settled copies, each with its share.
  AddressTable<U32> settled_;
  /// The settled copies that this process's code has written since a look last walked them: what their storage holds
  /// has no share of theirs until one does.
  AddressTable<Nothing> rewritten_;
  /// The shares may be wrong, and a whole look is to come.
  bool unsure_ = false;
  /// The time for that has come.
  bool wholeLookDue_ = false;
  /// A walk since the last whole look found a copy naming one that is not loose.
  bool namesOthers_ = false;
  /// A look has taken the copies noted, and not yet let go of what it found unreached.
  bool looking_ = false;
  CollectorWork work_;
  Timer wholeLookTime_{[this] {
    {
      Guard const guard(*this);
      wholeLookDue_ = true;
    }
    look();
  }};
  Seconds lastWholeLook_ = -infinity;
  Seconds wholeLookInterval_ = minimalWholeLookInterval;
  bool lookUnderWay_ = false;
  bool lookAgain_ = false;
  DeferredCall turn_{[this] { look(); }};
};

} // namespace

void watchCopy(Entity& copy) { Collector::get().watch(copy); }

CollectorWork collectorWork() { return Collector::get().work(); }

} // namespace Kiv::NboAttrLog

// Copies that hold only each other: noted as references to them go, found by what their storage holds, and let go of
// together once the event loop turns.
//
// A look sets each copy's count of references against those that the other copies' storage holds to it. A copy with
// more is held from elsewhere, and so is everything that it reaches; nobody reaches the rest.
//
// What a look costs is kept in proportion to what has changed, not to what the program keeps. A look that finds the
// copies that it walked held among more than `fewCopies` settles them, and anchors those among them that are held from
// elsewhere themselves: from then on a look stops at a settled copy as at one held from elsewhere, and a release of one
// is only counted. What leaves settled copies unreached is a settled copy that leaves, or an anchor that is released,
// but for this end's own writes to them; so they are looked at whole, from those released since, once a quarter of them
// have left or lost an anchor's hold, or all anchors have, and in any case in time: a whole look comes at the latest a
// while after the first release since the last, and takes no more than a small share of the loop's time. A program that
// keeps a large tree and reads it pays a mark per copy that it lets go of.
#include <Kiv/log/Copies.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/Log.h>
#include <Kiv/system/OwnedFd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Kiv::NboAttrLog {

namespace {

using Mark = PtrInterface::WatchMark;

/// A look that walks no more copies than this leaves them unsettled, to be looked at again whenever one is released.
constexpr U32 fewCopies = 16;
/// Once a settled copy has been released, a whole look comes at the latest this long after the last, or 64 times as
/// long as the last took, if that is longer.
constexpr Seconds minimalWholeLookInterval = 1;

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

/// Where an address starts its search in an open table of `mask` + 1 slots.
std::size_t slotOf(PtrInterface const* object, std::size_t mask) {
  return (reinterpret_cast<std::uintptr_t>(object) >> 3) * 2654435761U & mask;
}

/// Addresses, each given the next small number, in one open table.
class Index {
public:
  static constexpr U32 none = ~U32{0};

  explicit Index(std::size_t expected) : slots_(std::bit_ceil(std::max<std::size_t>(16, 2 * expected))) {}

  U32 find(PtrInterface const* object) const {
    for (std::size_t at = place(object);; at = (at + 1) & mask()) {
      if (slots_[at].object == object) return slots_[at].number;
      if (!slots_[at].object) return none;
    }
  }

  /// The number of `object`, and whether it is new.
  std::pair<U32, bool> insert(PtrInterface const* object) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    std::size_t at = place(object);
    for (; slots_[at].object; at = (at + 1) & mask()) {
      if (slots_[at].object == object) return {slots_[at].number, false};
    }
    slots_[at] = {object, size_};
    return {size_++, true};
  }

private:
  struct Slot {
    PtrInterface const* object = nullptr;
    U32 number = 0;
  };

  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t place(PtrInterface const* object) const { return slotOf(object, mask()); }

  void grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    for (Slot const& slot : old) {
      if (!slot.object) continue;
      std::size_t at = place(slot.object);
      while (slots_[at].object) at = (at + 1) & mask();
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  U32 size_ = 0;
};

/// What the copies that the caller holds reach, over the storage of the loose copies among it.
class Graph final : public HeldSink {
public:
  enum class Reach {
    /// Every loose copy.
    everything,
    /// The loose copies that are not settled; a settled one counts as held from elsewhere, unless a copy that is not
    /// settled could be held by none but settled ones.
    unsettled,
    /// Only the copies that the caller holds.
    held,
  };

  /// `entering` hears of each settled copy that the look walks after all, before the walk reaches it.
  Graph(std::vector<Reference> const& held, Reach reach,
        std::function<void(PtrInterface const&)> const& entering = nullptr)
      : index_(held.size()), reach_(reach) {
    nodes_.reserve(held.size());
    for (auto const& copy : held) {
      U32 const node = index_.insert(copy.ptr()).first;
      if (node == nodes_.size()) add(copy.ptr(), Kind::copy);
      ++nodes_[node].inside;
    }
    walk();
    solve();
    if (reach_ != Reach::unsettled || !reachedOnlyThroughSettled_) return;
    // What held those copies may have ended with them: only the whole walk can tell.
    reach_ = Reach::everything;
    for (U32 node = 0; node < nodes_.size(); ++node) {
      if (nodes_[node].kind != Kind::settled) continue;
      entering(*nodes_[node].object);
      nodes_[node].kind = Kind::copy;
      unvisited_.push_back(node);
    }
    walk();
    solve();
  }

  /// The copies that nobody else reaches, held here.
  std::vector<Reference> unreached(std::vector<Reference>& held) const {
    std::vector<Reference> unreached;
    for (U32 node = 0; node < nodes_.size(); ++node) {
      Node const& at = nodes_[node];
      if (at.live || at.kind != Kind::copy) continue;
      // The caller's own reference moves, where it has one: the first nodes are those that it holds, in its order.
      if (node < held.size() && held[node] == at.object) {
        unreached.push_back(std::move(held[node]));
      } else {
        unreached.emplace_back(const_cast<PtrInterface*>(at.object));
      }
    }
    return unreached;
  }

  /// Gives each copy that it found held to `visit`, and whether it is held from elsewhere itself.
  template <class Visit>
  void forEachHeld(Visit visit) const {
    for (Node const& node : nodes_) {
      if (node.live && node.kind == Kind::copy) visit(*node.object, node.heldFromElsewhere);
    }
  }

  U32 size() const { return nodes_.size(); }
  /// Copies whose references exceed those that storage shows, which can only be a fault: they are kept.
  U32 miscounted() const { return miscounted_; }

private:
  enum class Kind : U8 {
    copy,
    /// A record of a copy's collection, which the collection holds once and which may be held from elsewhere too.
    record,
    /// Not walked, and taken as held.
    settled,
  };

  struct Node {
    PtrInterface const* object;
    /// Of its references, those that the storage of the others here holds, and those of the caller.
    U32 inside;
    Kind kind;
    bool live;
    bool heldFromElsewhere;
  };

  void add(PtrInterface const* object, Kind kind) {
    nodes_.push_back({object, 0, kind, false, false});
    if (kind == Kind::copy) unvisited_.push_back(nodes_.size() - 1);
  }

  void walk() {
    Unseen& here = unseen;
    here.walking = true;
    while (!unvisited_.empty()) {
      visiting_ = unvisited_.back();
      unvisited_.pop_back();
      auto* const object = const_cast<PtrInterface*>(nodes_[visiting_].object);
      for (HeldOps const* held : object->fwkType()->heldStorage()) held->visit(object, *this);
    }
    here.walking = false;
  }

  void held(PtrInterface const* holder, PtrInterface const* target) override {
    if (!target) return;
    U32 from = visiting_;
    if (holder != nodes_[visiting_].object) {
      auto const [record, isNew] = index_.insert(holder);
      if (isNew) {
        add(holder, Kind::record);
        edge(visiting_, record);
      }
      from = record;
    }
    if (!target->kivIsLoose()) return;
    U32 to = index_.find(target);
    if (to == Index::none) {
      if (reach_ == Reach::held) return;
      to = index_.insert(target).first;
      add(target, reach_ == Reach::unsettled && target->kivMarked(Mark::settled) ? Kind::settled : Kind::copy);
    }
    edge(from, to);
  }

  void edge(U32 from, U32 to) {
    edges_.push_back({from, to});
    ++nodes_[to].inside;
  }

  /// Marks live what is held from elsewhere, and all that it reaches: first from what is not settled, then from what
  /// is.
  void solve() {
    std::vector<U32> first(nodes_.size() + 1, 0);
    for (auto const& [from, to] : edges_) ++first[from + 1];
    for (U32 node = 0; node < nodes_.size(); ++node) first[node + 1] += first[node];
    std::vector<U32> targets(edges_.size());
    std::vector<U32> next(first.begin(), first.end() - 1);
    for (auto const& [from, to] : edges_) targets[next[from]++] = to;

    std::vector<U32> live;
    std::vector<U32> settled;
    miscounted_ = 0;
    for (U32 node = 0; node < nodes_.size(); ++node) {
      Node& at = nodes_[node];
      at.live = false;
      if (at.kind == Kind::settled) {
        settled.push_back(node);
        continue;
      }
      U32 const references = at.object->references();
      if (references < at.inside) ++miscounted_;
      at.heldFromElsewhere = references != at.inside || at.object->kivIsKept() || at.object->kivEndsLater();
      if (at.heldFromElsewhere) live.push_back(node);
    }
    auto const spread = [&](std::vector<U32>& from) {
      for (U32 const node : from) nodes_[node].live = true;
      while (!from.empty()) {
        U32 const node = from.back();
        from.pop_back();
        for (U32 edge = first[node]; edge < first[node + 1]; ++edge) {
          if (Node& to = nodes_[targets[edge]]; !std::exchange(to.live, true)) from.push_back(targets[edge]);
        }
      }
    };
    spread(live);
    for (U32 const node : settled) {
      for (U32 edge = first[node]; edge < first[node + 1]; ++edge) {
        Node const& to = nodes_[targets[edge]];
        reachedOnlyThroughSettled_ |= !to.live && to.kind == Kind::copy;
      }
    }
    spread(settled);
  }

  std::vector<Node> nodes_;
  std::vector<std::pair<U32, U32>> edges_;
  Index index_;
  Reach reach_;
  std::vector<U32> unvisited_;
  U32 visiting_ = 0;
  bool reachedOnlyThroughSettled_ = false;
  U32 miscounted_ = 0;
};

/// The copies noted since the last look: as many come and go as a session has members when it ends, so they lie in one
/// open table of addresses, which a copy that ends leaves as a gap.
class NotedSet {
public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  void insert(PtrInterface const* copy) {
    if (4 * (used_ + 1) > 3 * slots_.size()) grow();
    std::size_t at = place(copy);
    while (slots_[at] && slots_[at] != gap()) at = (at + 1) & mask();
    used_ += !slots_[at];
    slots_[at] = copy;
    ++size_;
  }

  void erase(PtrInterface const* copy) {
    if (slots_.empty()) return;
    for (std::size_t at = place(copy); slots_[at]; at = (at + 1) & mask()) {
      if (slots_[at] != copy) continue;
      slots_[at] = gap();
      --size_;
      return;
    }
  }

  template <class Visit>
  void forEach(Visit visit) const {
    for (PtrInterface const* copy : slots_) {
      if (copy && copy != gap()) visit(copy);
    }
  }

  void clear() {
    slots_.clear();
    size_ = used_ = 0;
  }

private:
  static PtrInterface const* gap() { return reinterpret_cast<PtrInterface const*>(alignof(PtrInterface)); }
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t place(PtrInterface const* copy) const { return slotOf(copy, mask()); }

  void grow() {
    std::vector<PtrInterface const*> old(std::bit_ceil(std::max<std::size_t>(64, 4 * size_)), nullptr);
    old.swap(slots_);
    size_ = used_ = 0;
    for (PtrInterface const* copy : old) {
      if (copy && copy != gap()) insert(copy);
    }
  }

  std::vector<PtrInterface const*> slots_;
  std::size_t size_ = 0;
  /// Filled slots and gaps, which both lengthen a search.
  std::size_t used_ = 0;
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

/// Gives how many of them something took hold of although nothing reached them.
U32 letGoOfEachOther(std::vector<Reference>& copies) {
  return PtrInterface::kivEndTogether(copies, [&] {
    std::vector<Reference> storage;
    for (Reference const& copy : copies) {
      for (HeldOps const* held : copy->fwkType()->heldStorage()) held->release(copy.ptr(), storage);
    }
  });
}

/// Notes the loose copies of which a reference goes, on any thread, and looks at them on the thread of the event loop
/// once it turns. Every change of a copy's marks, and of the tables of those that it notes, is made under its lock
/// while threads share counts.
class Collector final : public PtrInterface::ReleaseWatcher {
public:
  /// Never destroyed: copies may end at exit.
  static Collector& get() {
    static Collector& collector = *new Collector;
    return collector;
  }

  void handleRelease(PtrInterface const& copy) noexcept override {
    if (copy.kivMarked(Mark::noted) || ignores(copy)) return;
    bool due = false;
    {
      Guard const guard(*this);
      due = note(copy);
    }
    if (due) schedule();
  }

  U32 letGo(PtrInterface const& copy) noexcept override {
    if (ignores(copy)) return copy.kivReleaseReference();
    bool due = false;
    U32 left = 0;
    {
      // A look takes the copies noted under the lock too, and so it either counts without this reference, or finds
      // the copy noted again.
      Guard const guard(*this);
      due = note(copy);
      left = copy.kivReleaseReference();
    }
    if (due) schedule();
    return left;
  }
  void looseIs(PtrInterface const& copy, bool loose) noexcept override {
    bool due = false;
    {
      Guard const guard(*this);
      if (!loose) due = drop(copy);
      copy.kivLooseMarkIs(loose);
    }
    if (due) schedule();
  }

  void forget(PtrInterface const& copy) noexcept override {
    bool due = false;
    {
      Guard const guard(*this);
      due = drop(copy);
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
    return here.walking || &copy == here.dropped || copy.kivHearsOfEndHere();
  }

  /// Notes a copy of which a reference goes, under the lock. Tells whether the loop should look.
  bool note(PtrInterface const& copy) {
    if (!copy.kivIsLoose() || copy.kivMarkIs(Mark::noted, true)) return false;
    if (!copy.kivMarked(Mark::settled)) {
      noted_.insert(&copy);
      return true;
    }
    released_.insert(&copy);
    anchorsReleased_ += copy.kivMarked(Mark::anchored);
    return lookDue();
  }

  /// Takes a settled copy off the table of those released since the last whole look, under the lock.
  void takeReleased(PtrInterface const& copy) {
    if (!copy.kivMarkIs(Mark::noted, false)) return;
    released_.erase(&copy);
    anchorsReleased_ -= copy.kivMarked(Mark::anchored);
  }

  /// Takes a copy off the settled ones, with its marks, under the lock. Tells whether it was settled.
  bool unsettle(PtrInterface const& copy) {
    if (!copy.kivMarked(Mark::settled)) return false;
    takeReleased(copy);
    copy.kivMarkIs(Mark::settled, false);
    anchors_ -= copy.kivMarkIs(Mark::anchored, false);
    --settled_;
    return true;
  }

  /// The settled copies released since the last whole look, also those that have left since.
  std::size_t releasedSince() const { return released_.size() + departed_; }
  /// Why a whole look comes: once a quarter of the settled copies have gone or lost a hold of their own from
  /// elsewhere, or all that had one, or in time. Where whole looks for one of the first two found little to free, the
  /// next for it waits for twice as many as the last.
  enum class Why : U8 { notYet, quarter, anchors, time };
  Why wholeLookDue() const {
    std::size_t const changed = anchorsReleased_ + departed_;
    if (releasedSince() == 0) return Why::notYet;
    if (4 * U64{changed} >= U64{settled_} << fruitless_[1]) return Why::quarter;
    if (changed >= U64{anchors_} << fruitless_[2]) return Why::anchors;
    return wholeLookTimeHasCome_ ? Why::time : Why::notYet;
  }
  /// Whether the loop should look: a whole look is due, or the first settled copy since the last whole look has been
  /// released, for which the loop sets the time by which the next whole look comes.
  bool lookDue() const { return releasedSince() == 1 || wholeLookDue() != Why::notYet; }

  /// Takes the copy off the tables, and its marks with it: it ends, or is loose no longer. Either way, what it held is
  /// held from elsewhere now, or no longer held. Tells whether the loop should look.
  bool drop(PtrInterface const& copy) {
    if (unsettle(copy)) {
      ++departed_;
      return lookDue();
    }
    if (copy.kivMarkIs(Mark::noted, false)) noted_.erase(&copy);
    return false;
  }

  /// The copies to look at that still live, held, and no longer noted: those noted since the last look, and in a whole
  /// look the settled ones released since the last whole look. Tells whether the look is whole.
  bool take(std::vector<Reference>& held) {
    Guard const guard(*this);
    why_ = wholeLookDue();
    bool const whole = why_ != Why::notYet;
    auto const takeAll = [&](NotedSet& set) {
      set.forEach([&](PtrInterface const* copy) {
        copy->kivMarkIs(Mark::noted, false);
        // One whose last reference has just gone on another thread is ending there.
        if (copy->referencesIncUnlessNone()) held.push_back(Reference::adopt(const_cast<PtrInterface*>(copy)));
      });
      set.clear();
    };
    held.reserve(noted_.size() + (whole ? released_.size() : 0));
    takeAll(noted_);
    if (whole) {
      takeAll(released_);
      anchorsReleased_ = departed_ = 0;
    }
    return whole;
  }

  /// Settles the copies that the look found held, if it walked many, and else leaves them to be looked at again. Of
  /// those that it settles, it anchors those held from elsewhere themselves.
  void settle(Graph const& graph) {
    bool const settles = graph.size() > fewCopies;
    Guard const guard(*this);
    graph.forEachHeld([&](PtrInterface const& copy, bool heldFromElsewhere) {
      // One that another thread has let go of meanwhile stays noted, to be looked at again.
      if (copy.kivMarked(Mark::noted) || !copy.kivIsLoose()) return;
      if (copy.kivMarkIs(Mark::settled, settles) != settles) settles ? ++settled_ : --settled_;
      bool const anchored = settles && heldFromElsewhere;
      if (copy.kivMarkIs(Mark::anchored, anchored) != anchored) anchored ? ++anchors_ : --anchors_;
    });
  }

  void look() {
    // A hook that serves the loop leaves what it notes to the next turn, once this look is over.
    if (lookUnderWay_) return void(lookAgain_ = true);
    if (releasedSince() > 0 && !wholeLookTime_.armed()) wholeLookTime_.timeIs(lastWholeLook_ + wholeLookInterval_);
    struct UnderWay {
      Collector& collector;
      explicit UnderWay(Collector& collector) : collector(collector) { collector.lookUnderWay_ = true; }
      ~UnderWay() {
        collector.lookUnderWay_ = false;
        if (std::exchange(collector.lookAgain_, false)) collector.turn_.schedule();
      }
    } const underWay(*this);
    std::vector<Reference> held;
    bool const whole = take(held);
    // However long it takes, whole looks take no more than a small share of the loop's time.
    struct Whole {
      Collector& collector;
      bool const whole;
      Seconds const start = whole ? now() : 0;
      ~Whole() {
        if (!whole) return;
        collector.lastWholeLook_ = now();
        collector.wholeLookInterval_ = std::max(minimalWholeLookInterval, 64 * (collector.lastWholeLook_ - start));
      }
    } const timed{*this, whole};
    if (whole) {
      wholeLookTime_.cancel();
      wholeLookTimeHasCome_ = false;
    }
    if (held.empty()) return;
    // A settled copy that the look walks after all is looked at now, not only in the next whole look.
    Graph const graph(held, whole ? Graph::Reach::everything : Graph::Reach::unsettled, [&](PtrInterface const& copy) {
      Guard const guard(*this);
      takeReleased(copy);
    });
    report(graph.miscounted());
    std::vector<Reference> ending = graph.unreached(held);
    // Another thread may have taken a reference through a copy that it let go of meanwhile, after the look had counted
    // those of the other: then the counts may not add up, and all are looked at again.
    if (std::ranges::any_of(ending, [](Reference const& copy) { return copy->kivMarked(Mark::noted); })) {
      lookAgain_ = true;
      return;
    }
    settle(graph);
    dropLooked(held);
    if (ending.empty()) return;
    std::vector<Reference> last;
    std::size_t saved = 0;
    if (!PtrInterface::kivHearOfEnd(ending)) {
      last = std::move(ending);
    } else {
      // Whatever holds one of them now keeps it whole, with what it names, and nothing that stays names what ends.
      // What a hook has linked them to beyond them is let go of as they end, and looked at then.
      Graph const again(ending, Graph::Reach::held);
      report(again.miscounted());
      last = again.unreached(ending);
      // One that a hook saved hears of its end again only when it really ends, as any saved object does; it is looked
      // at as if the hook had let go of it.
      again.forEachHeld([&](PtrInterface const& copy, bool) {
        {
          // It is the hook's now, and looked at as soon as it is released.
          Guard const guard(*this);
          unsettle(copy);
        }
        handleRelease(copy);
        ++saved;
      });
      dropLooked(ending);
    }
    // What a hook saved has left the settled copies as what ends has.
    if (whole) {
      // Another thread's release reads it as it asks whether a whole look is due.
      Guard const guard(*this);
      if (4 * (last.size() + saved) >= graph.size()) {
        fruitless_ = {};
      } else {
        U8& fruitless = fruitless_[static_cast<U8>(why_)];
        fruitless = std::min(fruitless + 1, 24);
      }
    }
    report(letGoOfEachOther(last));
  }

  static void report(U32 copies) {
    if (copies > 0) log(miscounted, format("%u of them", copies));
  }

  std::thread::id loopThread_;
  std::atomic<Waker*> waker_ = nullptr;
  std::mutex mutex_;
  /// The copies that are not settled, noted since the last look.
  NotedSet noted_;
  /// The settled copies released since the last whole look.
  NotedSet released_;
  /// How many copies are settled, how many of the anchored ones have been released since the last whole look, and how
  /// many have left since, as they ended or stopped being loose.
  std::size_t settled_ = 0;
  std::size_t anchorsReleased_ = 0;
  /// How many settled copies are anchored: held from elsewhere themselves, as the last look that walked them found.
  std::size_t anchors_ = 0;
  /// For each reason of a whole look, how many in a row for it have freed less than a quarter of what they walked.
  std::array<U8, 4> fruitless_{};
  /// Why the whole look under way came.
  Why why_ = Why::notYet;
  std::size_t departed_ = 0;
  /// A whole look comes at the latest this long after the last, once a settled copy has been released.
  Timer wholeLookTime_{[this] {
    wholeLookTimeHasCome_ = true;
    look();
  }};
  std::atomic<bool> wholeLookTimeHasCome_ = false;
  Seconds lastWholeLook_ = -infinity;
  Seconds wholeLookInterval_ = minimalWholeLookInterval;
  bool lookUnderWay_ = false;
  bool lookAgain_ = false;
  DeferredCall turn_{[this] { look(); }};
};

} // namespace

void watchCopy(Entity& copy) { Collector::get().watch(copy); }

} // namespace Kiv::NboAttrLog

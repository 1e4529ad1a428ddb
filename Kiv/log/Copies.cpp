// Copies that hold only each other: noted as references to them go, found by what their storage holds, and let go of
// together once the event loop turns.
//
// Each copy's count of references is set against the references that the other copies' storage holds to it. A copy
// with more than those is held from elsewhere, and so is everything that it reaches; the rest nobody reaches.
#include <Kiv/log/Copies.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/OwnedFd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace Kiv::NboAttrLog {

namespace {

/// While this thread walks copies or lets go of those that it has looked at, which changes nothing that it must see.
thread_local bool looking = false;

class Looking {
public:
  Looking() : outer_(std::exchange(looking, true)) {}
  Looking(Looking const&) = delete;
  Looking& operator=(Looking const&) = delete;
  ~Looking() { looking = outer_; }

private:
  bool outer_;
};

class Graph final : public HeldSink {
public:
  /// Over `held`, the copies that the caller holds, and all that they reach.
  explicit Graph(std::vector<Reference> const& held) {
    Looking const looking;
    index_.reserve(2 * held.size());
    for (auto const& copy : held) ++nodes_[reach(copy.ptr())].inside;
    roots_ = nodes_.size();
    while (!unvisited_.empty()) {
      visiting_ = unvisited_.back();
      unvisited_.pop_back();
      auto* const object = const_cast<PtrInterface*>(nodes_[visiting_].object);
      for (KivAttr const* attr : object->fwkType()->attrsById()) {
        if (HeldOps const* held = attr->spec().held) held->visit(object, *this);
      }
    }
  }

  /// The copies that nobody else reaches, held here. None if the counts do not add up: then something holds a copy
  /// that no storage shows, or has let go of one that it does, and nothing may be let go of.
  std::vector<Reference> unreached() {
    std::vector<U32> live;
    for (U32 i = 0; i < nodes_.size(); ++i) {
      Node& node = nodes_[i];
      S64 const outside = S64{node.object->references()} - node.inside;
      if (outside < 0) return {};
      if (outside > 0 || node.object->kivIsKept()) {
        node.live = true;
        live.push_back(i);
      }
    }
    while (!live.empty()) {
      U32 const from = live.back();
      live.pop_back();
      for (U32 const to : nodes_[from].to) {
        if (!std::exchange(nodes_[to].live, true)) live.push_back(to);
      }
    }
    std::vector<Reference> unreached;
    for (U32 i = 0; i < nodes_.size(); ++i) {
      Node const& node = nodes_[i];
      if (node.live || !node.isCopy) continue;
      unreached.emplace_back(const_cast<PtrInterface*>(node.object));
      reachesBeyondHeld_ |= i >= roots_;
    }
    return unreached;
  }

  /// Whether, of the copies that nobody else reaches, some are not among those that the caller holds.
  bool reachesBeyondHeld() const { return reachesBeyondHeld_; }

private:
  struct Node {
    PtrInterface const* object;
    /// Of its references, those that the storage of the others here holds, and those of the caller.
    S64 inside;
    bool isCopy;
    bool live = false;
    std::vector<U32> to;
  };

  void held(PtrInterface const* holder, PtrInterface const* target) override {
    if (!target) return;
    U32 from = visiting_;
    if (holder != nodes_[visiting_].object) {
      // A record of the copy's, which its collection holds once, and which may be held from elsewhere too.
      auto const [found, isNew] = index_.try_emplace(holder, nodes_.size());
      if (isNew) {
        nodes_.push_back({holder, 0, false, false, {}});
        edge(visiting_, found->second);
      }
      from = found->second;
    }
    if (isLooseCopy(*target)) edge(from, reach(target));
  }

  U32 reach(PtrInterface const* copy) {
    auto const [found, isNew] = index_.try_emplace(copy, nodes_.size());
    if (isNew) {
      nodes_.push_back({copy, 0, true, false, {}});
      unvisited_.push_back(found->second);
    }
    return found->second;
  }

  void edge(U32 from, U32 to) {
    nodes_[from].to.push_back(to);
    ++nodes_[to].inside;
  }

  std::vector<Node> nodes_;
  /// The first nodes are those that the caller holds; each is one copy, as the caller holds each once.
  U32 roots_ = 0;
  bool reachesBeyondHeld_ = false;
  std::unordered_map<PtrInterface const*, U32> index_;
  std::vector<U32> unvisited_;
  U32 visiting_ = 0;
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
  std::size_t place(PtrInterface const* copy) const {
    return (reinterpret_cast<std::uintptr_t>(copy) >> 3) * 2654435761U & mask();
  }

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
  for (Reference& copy : held) {
    if (copy->references() == 1) {
      copy = nullptr;
    } else {
      Looking const looking;
      copy = nullptr;
    }
  }
  held.clear();
}

void letGoOfEachOther(std::vector<Reference>& copies) {
  PtrInterface::kivEndTogether(copies, [&] {
    std::vector<Reference> storage;
    for (Reference const& copy : copies) {
      for (KivAttr const* attr : copy->fwkType()->attrsById()) {
        if (HeldOps const* held = attr->spec().held) held->release(copy.ptr(), storage);
      }
    }
  });
}

/// Notes the loose copies of which a reference goes, on any thread, and looks at them on the thread of the event loop
/// once it turns.
class Collector final : public PtrInterface::ReleaseWatcher {
public:
  /// Never destroyed: copies may end at exit.
  static Collector& get() {
    static Collector& collector = *new Collector;
    return collector;
  }

  void handleRelease(PtrInterface const& copy) noexcept override {
    bool const onLoop = !VFPtrInterface::enableThreadSafePointers || std::this_thread::get_id() == loopThread_;
    // Another thread may not read the notifiees, which change on this one: the copy is looked at all the same.
    if ((onLoop && !isLooseCopy(copy)) || looking || copy.kivNotedIs(true)) return;
    {
      Guard const guard(*this);
      noted_.insert(&copy);
    }
    if (!onLoop) return wake();
    turn_.schedule();
    prepareForThreads();
  }

  void forget(PtrInterface const& copy) noexcept override {
    Guard const guard(*this);
    noted_.erase(&copy);
  }

  void watch(Entity& copy) {
    if (loopThread_ == std::thread::id()) loopThread_ = std::this_thread::get_id();
    prepareForThreads();
    copy.kivIsCopyIs(true);
  }

private:
  /// While threads share counts, another thread that notes a copy wakes the event loop through a pipe of its own, since
  /// only the loop's thread may arm its calls.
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

  void wake() {
    if (Waker* const waker = waker_.load(std::memory_order_acquire)) waker->wake();
  }

  /// Without a pipe, what another thread notes waits for the loop's thread to note a copy.
  void prepareForThreads() noexcept {
    if (!VFPtrInterface::enableThreadSafePointers || waker_.load(std::memory_order_relaxed)) return;
    try {
      waker_.store(new Waker(*this), std::memory_order_release); // Never destroyed, as the collector is not.
    } catch (...) {
      reportException("the watch of copies that other threads let go of");
    }
  }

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

  /// The copies noted since the last look that still live, held, and no longer noted.
  std::vector<Reference> takeNoted() {
    std::vector<Reference> held;
    Guard const guard(*this);
    held.reserve(noted_.size());
    noted_.forEach([&](PtrInterface const* copy) {
      copy->kivNotedIs(false);
      // One whose last reference has just gone on another thread is ending there.
      if (copy->referencesIncUnlessNone()) held.push_back(Reference::adopt(const_cast<PtrInterface*>(copy)));
    });
    noted_.clear();
    return held;
  }

  /// What a hook does while the copies hear of their end is noted anew, and looked at in the loop's next round.
  void look() {
    std::vector<Reference> noted = takeNoted();
    std::erase_if(noted, [](Reference const& copy) { return !isLooseCopy(*copy); });
    if (noted.empty()) return;
    std::vector<Reference> unreached = Graph(noted).unreached();
    dropLooked(noted);
    if (unreached.empty()) return;
    PtrInterface::kivHearOfEnd(unreached);
    // Whatever holds one of them now keeps it whole, with what it names, and nothing that stays names what ends.
    Graph again(unreached);
    std::vector<Reference> ending = again.unreached();
    if (again.reachesBeyondHeld()) {
      // A hook has linked them to copies that have not heard of their end: as they are let go of here, they are
      // noted again, and all are looked at in the next round.
      return;
    }
    dropLooked(unreached);
    letGoOfEachOther(ending);
  }

  std::thread::id loopThread_;
  std::atomic<Waker*> waker_ = nullptr;
  std::mutex mutex_;
  NotedSet noted_;
  DeferredCall turn_{[this] { look(); }};
};

} // namespace

bool isLooseCopy(PtrInterface const& object) {
  return object.kivIsCopy() && object.references() > 0 && !object.kivHeldByStreamAdapter();
}

void watchCopy(Entity& copy) { Collector::get().watch(copy); }

} // namespace Kiv::NboAttrLog

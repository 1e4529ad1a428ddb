// The order and the indexes of a queue, whatever it holds.
#pragma once

#include <Kiv/object/PtrInterface.h>

#include <optional>
#include <span>
#include <vector>

namespace Kiv {

/// Each entry has a 32-bit index. Indexes normally rise by one from head to tail, and wrap.
class LinkQueue {
public:
  using Key = U32;

  /// How the indexes stand from the head to the tail.
  enum class Run : U8 {
    rising,
    /// Rising in wrapped arithmetic from the head's index: past 4294967295 they begin again at 0.
    wrapped,
    /// Neither, once an agent's indexes have put an entry out of that order: until the queue has been empty, or its
    /// order is set anew.
    scattered,
  };

  U32 size() const { return slots_.size() - head_; }
  /// Rises with each insertion and each removal.
  U32 version() const { return version_; }
  /// For tests, through `CollectionOps::versionIs`.
  void versionIs(U32 version) { version_ = version; }
  bool has(U32 index) const { return entry(index) != nullptr; }

  std::optional<U32> first() const { return indexAt(0); }
  std::optional<U32> last() const { return indexAt(size() - 1); }
  std::optional<U32> after(U32 index) const;
  /// The index of the entry that has `position` others before it.
  std::optional<U32> indexAt(U32 position) const;

  /// The head's index; the same as the next index when the queue is empty.
  U32 headIndex() const { return headIndex_; }
  /// The index that the next entry at the tail gets.
  U32 appendIndex() const;
  /// Overwrites both indexes and leaves the entries alone.
  void indexesAre(U32 headIndex, U32 nextIndex);
  /// Puts the entries that have these indexes in this order, in the places that they hold among the others. Indexes
  /// that it lacks, and those named again, are passed over. The head's index and the next index follow the ends if
  /// they were theirs. Without indexes, it only tells how they now stand.
  void orderIs(std::span<U32 const> indexes);

  /// The last entry to leave. Among wrapped indexes only its position tells what followed it.
  struct Departure {
    U32 index = 0;
    U32 position = 0;
    friend bool operator==(Departure, Departure) = default;
  };
  /// What an insertion changes beside the entries. An entry that goes in and out again should leave it as it was.
  struct Mark {
    U32 version;
    U32 headIndex;
    U32 nextIndex;
    Run run;
    Departure departed;
    friend bool operator==(Mark const&, Mark const&) = default;
  };
  Mark mark() const { return {version_, headIndex_, nextIndex_, run_, departed_}; }

  /// While one lives on a thread, the entry that it names is what a peer already holds: at the append index too, it
  /// goes in whatever the head's index says. The first change of a queue's entries in its time spends it, so that
  /// what observers of that change do is held to the rules as ever.
  class PeersEntry {
  public:
    explicit PeersEntry(U32 index);
    PeersEntry(PeersEntry const&) = delete;
    PeersEntry& operator=(PeersEntry const&) = delete;
    ~PeersEntry();

    /// The index that the peer holds, once.
    static std::optional<U32> spend();

  private:
    std::optional<U32> const outer_;
  };

protected:
  PtrInterface* entry(U32 index) const;
  /// Puts an entry in, in place of the one that has its index. At the append index it never takes another's place,
  /// nor the index before the head's unless it is `held` by a peer.
  void link(U32 index, Reference entry, bool held = false);
  Reference unlink(U32 index);
  /// Unlinks the entry at `index`, which went in when the queue stood at `before`. If it stands at `after`, that
  /// insertion was all that changed it since, and the indexes are as they were before it; only the version still rises.
  void withdraw(U32 index, Mark const& before, Mark const& after);

private:
  struct Slot {
    U32 index;
    Reference entry;
  };
  using Position = std::vector<Slot>::const_iterator;

  Position begin() const { return slots_.begin() + static_cast<std::ptrdiff_t>(head_); }
  Position find(U32 index) const;
  /// Where an entry from a peer under `index` goes, and where an index that the queue lacks would stand: before the
  /// first that it does not follow. Past the tail, it goes before the head where it lies below the head's index: as a
  /// number while the indexes rise, and by less than half the index space once they have wrapped; else at the tail.
  Position placeOf(U32 index) const;
  /// Where an agent's own entry under `index` goes, off the append index: before the first entry from the head whose
  /// index is not below its own as a number, else at the tail. Found by halving unless the indexes are scattered.
  Position firstNotBelow(U32 index) const;
  /// Tells the run from the order that the entries now have: scattered only if they are.
  void runIsOrdered();

  /// The slots before `head_` are spent, which makes taking the head cheap.
  std::vector<Slot> slots_;
  U32 head_ = 0;
  U32 headIndex_ = 0;
  U32 nextIndex_ = 0;
  U32 version_ = 0;
  Run run_ = Run::rising;
  Departure departed_;
};

} // namespace Kiv

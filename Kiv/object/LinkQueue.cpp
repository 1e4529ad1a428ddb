// The index rules of queues.
#include <Kiv/object/Exception.h>
#include <Kiv/object/LinkQueue.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace Kiv {

namespace {
// Keeps entries in queue order in one vector, each under its own index, with head_ counting the
// spent slots in front. run_ tells how far the indexes can guide a search: they rise as plain
// numbers, rise only when counted from the head in wrapped arithmetic, or are scattered. link and
// unlink keep run_, headIndex_ and nextIndex_ in step with the slots, and find, placeOf and
// firstNotBelow search by them.
thread_local std::optional<U32> peersEntry;
} // namespace

// Scopes nest on a thread: each puts back what it found, even if its own index has been spent.
// spend gives an index out once.
LinkQueue::PeersEntry::PeersEntry(U32 index) : outer_(std::exchange(peersEntry, index)) {}
LinkQueue::PeersEntry::~PeersEntry() { peersEntry = outer_; }

std::optional<U32> LinkQueue::PeersEntry::spend() { return std::exchange(peersEntry, std::nullopt); }

std::optional<U32> LinkQueue::after(U32 index) const {
  auto const found = find(index);
  if (found != slots_.end()) return indexAt(found + 1 - begin());
  // Unless the queue is rising, a departed index no longer tells where it stood. After 2 leaves
  // the scattered queue 5, 2, 9, its remembered position 1 leads on to 9, where placeOf would go
  // back to 5.
  return indexAt(run_ != Run::rising && index == departed_.index ? departed_.position : placeOf(index) - begin());
}

std::optional<U32> LinkQueue::indexAt(U32 position) const {
  return position < size() ? std::optional(slots_[head_ + position].index) : std::nullopt;
}

U32 LinkQueue::appendIndex() const {
  auto const tail = last();
  return tail && *tail >= nextIndex_ ? *tail + 1 : nextIndex_;
}

void LinkQueue::indexesAre(U32 headIndex, U32 nextIndex) {
  headIndex_ = headIndex;
  nextIndex_ = nextIndex;
}

void LinkQueue::orderIs(std::span<U32 const> indexes) {
  std::unordered_map<U32, U32> ranks;
  // A repeated index keeps its first rank.
  for (U32 const index : indexes) ranks.try_emplace(index, ranks.size());
  std::vector<Slot*> places;
  for (auto at = slots_.begin() + static_cast<std::ptrdiff_t>(head_); at != slots_.end(); ++at) {
    if (ranks.contains(at->index)) places.push_back(&*at);
  }
  auto const rank = [&](Slot const* slot) { return ranks[slot->index]; };
  // Entries that are not named keep their places; the named ones change places among themselves.
  // Given 4, 2, the queue 1, 2, 3, 4 becomes 1, 4, 3, 2. Past this line at least two entries are
  // out of order, so first() and last() have values.
  if (std::ranges::is_sorted(places, {}, rank)) return runIsOrdered();

  // Must be read before the slots move. A counter that did not match its end of the queue is left
  // as it is.
  bool const headFollows = headIndex_ == *first();
  bool const nextFollows = nextIndex_ == *last() + 1;
  std::vector<Slot> ordered;
  ordered.reserve(places.size());
  for (Slot* place : places) ordered.push_back(std::move(*place));
  std::ranges::sort(ordered, {}, [&](Slot const& slot) { return ranks[slot.index]; });
  for (U32 i = 0; i < places.size(); ++i) *places[i] = std::move(ordered[i]);

  if (headFollows) headIndex_ = *first();
  if (nextFollows) nextIndex_ = *last() + 1;
  runIsOrdered();
  ++version_;
}

void LinkQueue::runIsOrdered() {
  if (size() == 0) return;
  U32 const head = *first();
  bool const rises = std::ranges::is_sorted(begin(), slots_.end(), {}, &Slot::index);
  bool const risesFromHead =
      std::ranges::is_sorted(begin(), slots_.end(), {}, [&](Slot const& slot) { return slot.index - head; });
  // Indexes that rise as numbers count in wrapped arithmetic still, once they have wrapped, as after a removal.
  run_ = std::max(std::min(run_, Run::wrapped), rises ? Run::rising : risesFromHead ? Run::wrapped : Run::scattered);
}

PtrInterface* LinkQueue::entry(U32 index) const {
  auto const found = find(index);
  return found == slots_.end() ? nullptr : found->entry.ptr();
}

void LinkQueue::link(U32 index, Reference entry, bool held) {
  auto const found = find(index);
  bool const taken = found != slots_.end();
  bool const appends = index == appendIndex();
  if (appends && (taken || (index + 1 == headIndex_ && !held))) {
    throwRangeException("linkqueue index space full");
  }
  if (taken) {
    // The old entry leaves with the parameter, so it is let go of only after the queue is complete
    // again.
    std::swap(slots_[found - slots_.begin()].entry, entry);
    ++version_;
    return;
  }

  auto const place = appends ? slots_.end() : held ? placeOf(index) : firstNotBelow(index);
  if (place == slots_.end() && size() > 0 && (run_ != Run::rising || index < *last())) {
    U32 const head = *first();
    // After 4294967294 and 4294967295, index 0 lies 2 from the head, past the tail's 1, so the
    // queue is wrapped. Putting 200 behind 100, 5 gives 100 against a far larger offset, so it is
    // scattered.
    run_ = std::max(run_, index - head > *last() - head ? Run::wrapped : Run::scattered);
  }
  // A new head of a wrapped queue whose indexes below the old head's run up past its own.
  if (place == begin() && size() > 0 && run_ == Run::wrapped && *last() < begin()->index && *last() > index) {
    // Putting 3 before 100, 5 gives offsets 0, 97, 2, which no longer rise.
    run_ = Run::scattered;
  }
  if (place == begin()) headIndex_ = index;
  if (appends || (place == slots_.end() && index >= nextIndex_)) nextIndex_ = index + 1;
  slots_.insert(place, {index, std::move(entry)});
  ++version_;
}

Reference LinkQueue::unlink(U32 index) {
  auto const found = find(index);
  if (found == slots_.end()) return nullptr;
  Reference entry = std::move(slots_[found - slots_.begin()].entry);
  departed_ = {index, static_cast<U32>(found - begin())};
  ++version_;

  if (found != begin()) {
    bool const wasTail = found + 1 == slots_.end();
    slots_.erase(found);
    // The index of a removed tail is used again: once 3 has left 1, 2, 3, the next append gets 3.
    // Removing the head leaves nextIndex_ alone.
    if (wasTail) nextIndex_ = *last() + 1;
    return entry;
  }

  ++head_;
  headIndex_ = first().value_or(nextIndex_);
  // Removing the head only moves head_. The spent slots are erased once they outnumber the live
  // ones, which keeps the cost per removal constant on average.
  if (head_ > size()) {
    slots_.erase(slots_.begin(), begin());
    head_ = 0;
  }
  if (size() == 0) run_ = Run::rising;
  return entry;
}

void LinkQueue::withdraw(U32 index, Mark const& before, Mark const& after) {
  // Compared before unlink, which changes the state itself. The old counters come back only if
  // nothing else has touched the queue since `after` was taken; otherwise what unlink made of them
  // stands.
  bool const alone = mark() == after;
  unlink(index);
  if (!alone) return;
  headIndex_ = before.headIndex;
  nextIndex_ = before.nextIndex;
  run_ = before.run;
  departed_ = before.departed;
}

LinkQueue::Position LinkQueue::find(U32 index) const {
  if (size() == 0) return slots_.end();
  // Without gaps an index tells its own position.
  U32 const position = index - begin()->index;
  // With head 10, index 12 is tried at position 2. Gaps make the guess miss, and then the search
  // goes on by run_.
  if (indexAt(position) == index) return begin() + static_cast<std::ptrdiff_t>(position);
  if (run_ == Run::scattered) return std::ranges::find(begin(), slots_.end(), index, &Slot::index);
  auto const found = placeOf(index);
  return found != slots_.end() && found->index == index ? found : slots_.end();
}

LinkQueue::Position LinkQueue::firstNotBelow(U32 index) const {
  if (run_ == Run::scattered || size() == 0) return placeOf(index);
  // The indexes not below the head's come first and rise as numbers; the others are all below them.
  U32 const head = begin()->index;
  auto const found = std::partition_point(begin(), slots_.end(),
                                          [&](Slot const& slot) { return slot.index >= head && slot.index < index; });
  // In 100, 5 the search for 200 stops at 5, which has wrapped and is below the head, so the place
  // is the end.
  return found != slots_.end() && found->index < head ? slots_.end() : found;
}

LinkQueue::Position LinkQueue::placeOf(U32 index) const {
  if (run_ == Run::scattered) {
    return std::find_if_not(begin(), slots_.end(), [&](Slot const& slot) { return slot.index < index; });
  }
  if (size() == 0) return slots_.end();
  // Rising or wrapped, the entries rise from the head in wrapped arithmetic.
  U32 const head = begin()->index;
  U32 const offset = index - head;
  if (offset > slots_.back().index - head) {
    // The index lies outside the span from head to tail. In a wrapped queue from 4294967294 to 1,
    // index 5 is numerically below the head, but its offset of 7 is positive, so it belongs after
    // the tail.
    bool const below = run_ == Run::wrapped ? static_cast<S32>(offset) < 0 : index < head;
    return below ? begin() : slots_.end();
  }
  return std::partition_point(begin(), slots_.end(), [&](Slot const& slot) { return slot.index - head < offset; });
}

} // namespace Kiv

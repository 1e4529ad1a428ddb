// The collector's tables of addresses: an open table of addresses with values, and the list of a member's holders
// that lies in place for a few and in such a table for many; with how the collector's lists keep and give back their
// room, and the hidden form of an address that both use. Only the collector of copies includes it, and through
// Graph.h, a test of the graph.
#pragma once

#include <Kiv/object/PtrInterface.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#pragma GCC visibility push(hidden)

namespace Kiv::NboAttrLog::Collection {

struct Nothing {};

/// Empties a list and gives back its memory, which assigning `{}` keeps.
template <class Item>
void giveBack(std::vector<Item>& items) {
  std::vector<Item>().swap(items);
}

/// A list that is filled and emptied again and again keeps room for this many items from one use to the next: what
/// the searches of a write or a turn take, a few kilobytes, where a turn with many cuts makes it take more.
inline constexpr std::size_t roomKept = 256;

/// Gives back the room of a list that is filled and emptied again and again, once it is empty and has come to hold
/// more than `roomKept`. Each turn asks it of every list of the searches, so it is inlined where it is asked.
template <class Item>
[[gnu::always_inline]] inline void giveBackIfLarge(std::vector<Item>& items) {
  if (items.empty() && items.capacity() > roomKept) giveBack(items);
}

/// A list that must grow for more grows by at least this factor, so that a walk that comes to many small groups, one
/// after another, moves what it has gathered only a few times.
inline constexpr std::size_t listGrowth = 2;

/// Makes room for `more` items beyond those that the list holds, growing it by `listGrowth` at least.
template <class Item>
void reserveMore(std::vector<Item>& items, std::size_t more) {
  if (items.size() + more > items.capacity()) {
    items.reserve(std::max(items.size() + more, listGrowth * items.capacity()));
  }
}

/// An address that a leak checker does not take for a reference.
inline std::uintptr_t hidden(PtrInterface const* object) { return ~reinterpret_cast<std::uintptr_t>(object); }
inline PtrInterface const* unhidden(std::uintptr_t key) { return reinterpret_cast<PtrInterface const*>(~key); }

/// Addresses, each with a value, in one open table: as many come and go as a session has members when it ends, so one
/// that leaves leaves a gap, which the table's next growth takes out. A table whose `hide` is true keeps each
/// address inverted (`hidden`). A slot is the address and the value, and only the address where the value is empty.
template <class Value, bool hide = true>
class AddressTable {
public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  Value* find(PtrInterface const* object) {
    if (slots_.empty()) return nullptr;
    std::uintptr_t const key = keyOf(object);
    for (std::size_t at = place(object); slots_[at].key != none; at = next(at)) {
      if (slots_[at].key == key) return &slots_[at].value;
    }
    return nullptr;
  }

  /// The value of `object`, with `value` if it is new, and whether it is. A crowded table, gaps counted, grows.
  std::pair<Value*, bool> insert(PtrInterface const* object, Value value) {
    if (crowded(used_ + 1)) grow((std::is_empty_v<Value> ? bareGrowth : valuedGrowth) * size_ + 1);
    std::uintptr_t const key = keyOf(object);
    std::size_t free = slots_.size();
    std::size_t at = place(object);
    for (; slots_[at].key != none; at = next(at)) {
      if (slots_[at].key == key) return {&slots_[at].value, false};
      if (slots_[at].key == gap && free == slots_.size()) free = at;
    }
    if (free != slots_.size()) {
      at = free;
    } else {
      ++used_;
    }
    slots_[at] = {key, std::move(value)};
    ++size_;
    return {&slots_[at].value, true};
  }

  bool erase(PtrInterface const* object) {
    if (slots_.empty()) return false;
    std::uintptr_t const key = keyOf(object);
    for (std::size_t at = place(object); slots_[at].key != none; at = next(at)) {
      if (slots_[at].key != key) continue;
      slots_[at].key = gap;
      --size_;
      return true;
    }
    return false;
  }

  /// Visits each entry. The slots hold the objects in no order of their addresses, so each object is fetched a few
  /// slots before its visit reads it.
  template <class Visit>
  void forEach(Visit visit) {
    constexpr std::size_t ahead = 8;
    for (std::size_t at = 0; at < slots_.size(); ++at) {
      if (at + ahead < slots_.size() && filled(slots_[at + ahead])) {
        __builtin_prefetch(objectOf(slots_[at + ahead].key));
      }
      Slot& slot = slots_[at];
      if (filled(slot)) visit(objectOf(slot.key), slot.value);
    }
  }

  /// Visits entries until `visit` gives false: in the order of the slots, at the cost of those that it passes.
  template <class Visit>
  void forEachWhile(Visit visit) {
    for (Slot& slot : slots_) {
      if (filled(slot) && !visit(objectOf(slot.key), slot.value)) return;
    }
  }

  void clear() {
    giveBack(slots_);
    size_ = used_ = 0;
  }

  /// Empties a table that is made anew for each search or turn: one that stayed small keeps its room for the next.
  void clearKeepingRoom() {
    if (giveBackIfLarge()) return;
    std::ranges::fill(slots_, Slot{});
    size_ = used_ = 0;
  }

  /// Empties a table that has come to take more room than a few searches do, and gives its room back: tells whether.
  bool giveBackIfLarge() {
    if (slots_.size() <= keptSlots) return false;
    clear();
    return true;
  }

  /// Makes room for `more` entries at once, with a fifth of that again to spare before the table is crowded. Gaps
  /// count as room: an entry that comes takes the first on its way.
  void reserve(std::size_t more) {
    if (crowded(size_ + more)) grow((size_ + more) * reservedSlots / reservedEntries);
  }

  /// A roomy table gives back the room beyond `trimmedGrowth` times its entries, once a turn is over, and an empty one
  /// all of it.
  void trim() {
    if (size_ == 0) return clear();
    if (roomy()) grow(trimmedGrowth * size_);
  }
  /// Whether `trim` would give back room: the table uses no more than one slot in `roomyShare`.
  bool roomy() const { return slots_.size() > smallest && size_ <= slots_.size() / roomyShare; }

private:
  static constexpr std::uintptr_t none = 0;
  /// No object lies at this address, nor at the one that it inverts.
  static constexpr std::uintptr_t gap = 1;
  /// The fewest slots of a table that holds any: a search or a turn that meets a few objects makes no smaller one.
  static constexpr std::size_t smallest = 16;
  /// A table made anew for each search or turn keeps its slots up to this many, what a few searches take.
  static constexpr std::size_t keptSlots = 4 * smallest;
  /// A table is crowded once entries and gaps fill more than `fullQuarters` quarters of its slots: linear probing
  /// slows past that.
  static constexpr std::size_t fullQuarters = 3;
  /// The shares of a table that `fullQuarters` counts.
  static constexpr std::size_t quarters = 4;
  /// A crowded table of bare addresses, with no values, grows to room for this many times its entries, since a mount
  /// that ends notes each of its copies in one; one with values to room for `valuedGrowth` times as many.
  static constexpr std::size_t bareGrowth = 4;
  static constexpr std::size_t valuedGrowth = 2;
  /// Room made at once is `reservedSlots` slots for every `reservedEntries` entries: crowded past three quarters of
  /// those slots, it takes a fifth more than the entries before it grows.
  static constexpr std::size_t reservedSlots = 8;
  static constexpr std::size_t reservedEntries = 5;
  /// A table that uses no more than one slot in this many is roomy, and gives back room down to `trimmedGrowth` slots
  /// an entry: so that a table trimmed grows again only once its entries are half as many again.
  static constexpr std::size_t roomyShare = 8;
  static constexpr std::size_t trimmedGrowth = 2;

  struct Slot {
    std::uintptr_t key = none;
    [[no_unique_address]] Value value{};
  };

  /// Whether slots that entries or gaps fill, as many as `used`, fill more than `fullQuarters` quarters of the table.
  bool crowded(std::size_t used) const { return quarters * used > fullQuarters * slots_.size(); }
  /// Whether the slot holds an entry, neither empty nor a gap.
  static bool filled(Slot const& slot) { return slot.key != none && slot.key != gap; }
  static std::uintptr_t keyOf(PtrInterface const* object) {
    return hide ? hidden(object) : reinterpret_cast<std::uintptr_t>(object);
  }
  static PtrInterface const* objectOf(std::uintptr_t key) {
    return hide ? unhidden(key) : reinterpret_cast<PtrInterface const*>(key);
  }
  std::size_t next(std::size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }
  /// The address with its bits mixed through every bit of a word, which then scales to the slots: objects of one size
  /// lie at one stride, and a product alone puts the runs of them that lie near each other in slots near each other,
  /// which linear probing then walks as one. Each table mixes in its own seed: entries that come in the order of
  /// another table's slots would else come in the order of this one's too, and fill the front of it while it grows.
  /// Its shifts and odd multipliers are chosen so that each bit of the address changes about half of the bits of the
  /// result.
  std::size_t place(PtrInterface const* object) const {
    U32 mixed = U32(reinterpret_cast<std::uintptr_t>(object)) ^ seed_;
    mixed = (mixed ^ mixed >> 16) * 0x85ebca6bU;
    mixed = (mixed ^ mixed >> 13) * 0xc2b2ae35U;
    mixed ^= mixed >> 16;
    // The mixed word as a fraction of 2^32, times the slots.
    return std::size_t(U64(mixed) * slots_.size() >> 32);
  }

  /// Makes the table anew, with `slots` slots or at least `smallest`, and no gaps.
  void grow(std::size_t slots) {
    std::vector<Slot> old(std::max(smallest, slots));
    old.swap(slots_);
    size_ = used_ = 0;
    for (Slot& slot : old) {
      if (filled(slot)) insert(objectOf(slot.key), std::move(slot.value));
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  /// Filled slots and gaps, which both lengthen a search.
  std::size_t used_ = 0;
  /// The table's own address times the odd number nearest 2^32 over the golden ratio, a product that spreads the
  /// addresses of tables that lie near each other over the whole word.
  U32 seed_ = U32(reinterpret_cast<std::uintptr_t>(this)) * 0x9e3779b9U;
};

/// A node lists this many of its holders at most: one that more members hold lists a few of them, in place, and only
/// counts the rest. A table of all of them would take room for each member that holds it, as every member of a tree
/// that names its top would, while a search back through the few finds a way to what the node reaches as well, though
/// it cannot tell that it found all that reaches the node.
inline constexpr U32 holdersListed = 64;

/// The members of its group whose storage holds a node, each as many times as it holds it, by hidden address: the few
/// that most nodes have in place, more in a table of their own, and past `holdersListed` a few of those in place again,
/// with the count of all.
class HeldBy {
public:
  HeldBy() = default;
  HeldBy(HeldBy const& other) : size_(other.size_), kind_(other.kind_), words_(other.words_) {
    if (kind_ == table) words_[0] = reinterpret_cast<std::uintptr_t>(new Table(*other.tableOf()));
  }
  HeldBy(HeldBy&& other) noexcept : size_(other.size_), kind_(other.kind_), words_(std::exchange(other.words_, {})) {
    other.size_ = 0;
    other.kind_ = inPlace;
  }
  HeldBy& operator=(HeldBy other) noexcept {
    U32 const size = size_, kind = kind_;
    size_ = other.size_;
    kind_ = other.kind_;
    other.size_ = size;
    other.kind_ = kind;
    std::swap(words_, other.words_);
    return *this;
  }
  ~HeldBy() { drop(); }

  /// How many references the group's storage holds to the node.
  U32 size() const { return size_; }
  /// Whether all its holders are listed: else those that it lists hold it as often as listed, and only the number of
  /// the rest is known.
  bool listsAll() const { return kind_ != many; }

  void add(PtrInterface const& holder) {
    if (kind_ != table) {
      // A holder has one word at most: one that holds more than a word counts goes to a table with the other, or,
      // past the list, joins the holders that are only counted, with all its references.
      auto const own =
          std::ranges::find_if(words_, [&](std::uintptr_t word) { return word != 0 && holderIn(word) == &holder; });
      if (own != words_.end() && countIn(*own) < mostInPlace) return ++*own, void(++size_);
      if (kind_ == many) {
        if (own != words_.end()) *own = 0;
        return void(++size_);
      }
      auto const free = std::ranges::find(words_, std::uintptr_t{0});
      if (own == words_.end() && free != words_.end()) return *free = wordOf(holder, 1), void(++size_);
      auto* const made = new Table;
      for (std::uintptr_t const word : words_) {
        if (word != 0) *made->insert(holderIn(word), 0).first += countIn(word);
      }
      words_ = {reinterpret_cast<std::uintptr_t>(made), 0};
      kind_ = table;
    }
    Table* const holders = tableOf();
    if (holders->size() == holdersListed && !holders->find(&holder)) {
      // The first that fit in place stay listed; while any reference is only counted, no other holder is listed, as
      // it may hold some of those already.
      std::array<std::uintptr_t, placed> stayListed{};
      std::size_t at = 0;
      holders->forEachWhile([&](PtrInterface const* each, U32 count) {
        if (count <= mostInPlace) stayListed[at++] = wordOf(*each, count);
        return at < placed;
      });
      delete holders;
      words_ = stayListed;
      kind_ = many;
      return void(++size_);
    }
    ++*holders->insert(&holder, 0).first;
    ++size_;
  }

  /// Takes one reference of `holder` out, if it holds one, as far as it can tell: where its node does not list it, one
  /// of those that are only counted. A list that is left with a few stays as it is, and one that lists too few lists
  /// all again once the references that are only counted have gone.
  bool remove(PtrInterface const& holder) {
    if (kind_ == table) {
      U32* const count = tableOf()->find(&holder);
      if (!count) return false;
      if (--*count == 0) tableOf()->erase(&holder);
    } else {
      auto const found =
          std::ranges::find_if(words_, [&](std::uintptr_t word) { return word != 0 && holderIn(word) == &holder; });
      if (found == words_.end() && kind_ == inPlace) return false;
      if (found != words_.end()) *found = countIn(*found) == 1 ? 0 : *found - 1;
      if (kind_ == many && size_ - 1U == inPlaceCount()) kind_ = inPlace;
    }
    if (--size_ == 0) {
      drop();
      kind_ = inPlace;
    }
    return true;
  }

  /// Whether `holder` is one that the node lists, and so holds a reference to it.
  bool has(PtrInterface const& holder) const {
    if (kind_ == table) return tableOf()->find(&holder) != nullptr;
    return std::ranges::any_of(words_, [&](std::uintptr_t word) { return word != 0 && holderIn(word) == &holder; });
  }

  /// Gives `visit` each listed holder once, with how many references it holds, until it gives false: all of them where
  /// the node is `listed`.
  template <class Visit>
  void forEach(Visit const& visit) const {
    if (kind_ == table)
      return tableOf()->forEachWhile([&](PtrInterface const* holder, U32 count) { return visit(*holder, count); });
    for (std::uintptr_t const word : words_) {
      if (word != 0 && !visit(*holderIn(word), countIn(word))) return;
    }
  }

private:
  /// Whose faults put in on purpose (Faults.cpp) make a node that lists all of its holders count one reference more.
  friend class Collector;
  using Table = AddressTable<U32>;
  /// In place, each of `placed` words is a holder's hidden address, whose `countBits` lowest bits, which are the same
  /// for every object, as objects lie at addresses that are multiples of `mostInPlace`, hold how many references it
  /// holds, less one: two holders of up to four each.
  static constexpr U32 placed = 2;
  static constexpr U32 countBits = 2;
  static constexpr U32 mostInPlace = 1U << countBits;
  static constexpr std::uintptr_t countMask = mostInPlace - 1;
  static_assert(alignof(PtrInterface) >= mostInPlace);
  static std::uintptr_t wordOf(PtrInterface const& holder, U32 count) {
    return (hidden(&holder) & ~countMask) | (count - 1);
  }
  static PtrInterface const* holderIn(std::uintptr_t word) { return unhidden(word | countMask); }
  static U32 countIn(std::uintptr_t word) { return U32(word & countMask) + 1; }
  /// How the holders are kept: in the words, in a table whose address is the first word, or some of them in the words
  /// and the rest by their count alone.
  enum : U32 { inPlace, table, many };

  Table* tableOf() const { return reinterpret_cast<Table*>(words_[0]); }
  /// The references that the words count.
  U32 inPlaceCount() const {
    U32 count = 0;
    for (std::uintptr_t const word : words_) count += word != 0 ? countIn(word) : 0;
    return count;
  }
  void drop() {
    if (kind_ == table) delete tableOf();
    words_ = {};
  }

  /// In one word with the kind beside it, so that a member's node takes no more room than the count that it replaced:
  /// two bits tell the three kinds, and the other thirty count below 2^30, as many pointers as 32-bit memory holds.
  U32 size_ : 30 = 0;
  U32 kind_ : 2 = inPlace;
  std::array<std::uintptr_t, placed> words_ = {};
};

} // namespace Kiv::NboAttrLog::Collection

#pragma GCC visibility pop

// The storage of keyed attributes. It notifies nobody.
//
// All kinds offer the same, so that one set of mutators, one iterator and one set of tables serve them:
//   Key, Value                    size(), version(), versionIs(version) for tests
//   has(key), get(key)            get gives the default value for an absent key
//   first(), after(key)           keys in iteration order; `key` need not be present
//   put(key, value), take(key)    put tells whether anything changed; take gives the old value, if there was one
//   mark(), withdraw(key, ...)    withdraw takes back a new entry, and leaves no trace of it where mark() says that
//                                 nothing else has changed since
// Storage that holds objects is a `Held` collection, whose writes go through the helpers at the end, which tell the
// owner: `storeIn`, `takeFrom`, `insertIn`, `enterIn` and `withdrawFrom`.
#pragma once

#include <Kiv/object/Exception.h>
#include <Kiv/object/HashMap.h>
#include <Kiv/object/Held.h>
#include <Kiv/object/LinkQueue.h>

namespace Kiv {

/// The record of one key in a map or a queue.
template <class Key, class Value>
class Entry : public KivMapNode {
public:
  Entry(Key key, Value value) : key_(std::move(key)), value_(std::move(value)) {}

  Key key() const { return key_; }
  Value value() const { return value_; }
  /// Tells whether the value was another.
  bool valueIs(Value const& value) {
    if (same(value_, value)) return false;
    if constexpr (Pointer<Value>) this->kivStores(value_.counted(), value.counted());
    value_ = value;
    return true;
  }

  void kivVisitHeld(HeldSink& sink) const override {
    if constexpr (Pointer<Key>) sink.held(this, key_.ptr());
    if constexpr (Pointer<Value>) {
      if (!sink.enough()) sink.held(this, value_.ptr());
    }
  }
  U32 kivCountHeld(PtrInterface const& target) const override {
    U32 count = 0;
    if constexpr (Pointer<Key>) count += key_.ptr() == &target;
    if constexpr (Pointer<Value>) count += value_.ptr() == &target;
    return count;
  }
  /// For a look that takes no reference.
  Key const& kivKey() const { return key_; }
  void kivReleaseHeld(std::vector<Reference>& sink) override {
    if constexpr (Pointer<Key>) sink.push_back(Reference::unchecked(std::exchange(key_, nullptr)));
    if constexpr (Pointer<Value>) sink.push_back(Reference::unchecked(std::exchange(value_, nullptr)));
  }
  /// Only a record that can hold objects is one for the collector of copies, which watches what its storage holds.
  bool kivIsRecord() const override { return Pointer<Key> || Pointer<Value>; }

private:
  Key key_;
  Value value_;
};

/// Values or references in entry records, which `Order` keeps.
template <class Order, class V>
class Entries : public Order {
public:
  using Key = typename Order::Key;
  using Value = V;
  using Record = Entry<Key, Value>;

  Record* record(Key const& key) const {
    if constexpr (std::same_as<Order, LinkQueue>) {
      return static_cast<Record*>(this->entry(key));
    } else {
      return this->find(key);
    }
  }

  [[gnu::always_inline]] Value get(Key const& key) const {
    Record const* found = record(key);
    return found ? found->value() : Value();
  }

  /// What the owner's storage holds under `key`, if anything: its record.
  PtrInterface const* kivHolder(Key const& key) const { return record(key); }

  /// `held`: a queue's entry that a peer already holds.
  Ptr<Record> insert(Key const& key, Value const& value, bool held = false) {
    auto made = make<Record>(key, value);
    if constexpr (std::same_as<Order, LinkQueue>) {
      this->link(key, made, held);
    } else {
      this->link(key, *made);
    }
    return made;
  }
  /// The same for a caller that keeps no hold on the record: it is handed to the collection, and given back as the
  /// collection holds it.
  Record const* enter(Key const& key, Value const& value) {
    auto made = make<Record>(key, value);
    Record const* const entered = made.ptr();
    if constexpr (std::same_as<Order, LinkQueue>) {
      this->link(key, std::move(made));
    } else {
      this->link(key, *made);
    }
    return entered;
  }

  bool put(Key const& key, Value const& value) {
    bool const held = isPeersEntry(key);
    if (Record* found = record(key)) return found->valueIs(value);
    insert(key, value, held);
    return true;
  }

  std::optional<Value> take(Key const& key) {
    isPeersEntry(key);
    auto const removed = Ptr<Record>::unchecked(this->unlink(key));
    return removed ? std::optional(removed->value()) : std::nullopt;
  }

  /// Takes out `made`, the entry that went in under `key` when the order stood at `before`, unless another has taken
  /// its place. If the order stands at `after`, nothing else has changed since, and it is left as it was before.
  bool withdraw(Key const& key, Record const* made, typename Order::Mark before, typename Order::Mark after) {
    if (record(key) != made) return false;
    Order::withdraw(key, before, after);
    return true;
  }

  /// The owner holds each record, and a record its key and its value. No reference is taken or let go of.
  void kivHeld(PtrInterface const* owner, HeldSink& sink) const {
    auto const visit = [&](Record const& found) {
      sink.held(owner, &found);
      if (!sink.enough()) found.Record::kivVisitHeld(sink);
      return !sink.enough();
    };
    if constexpr (std::same_as<Order, LinkQueue>) {
      for (auto key = this->first(); key && visit(*record(*key)); key = this->after(*key)) continue;
    } else {
      this->forEachNode([&](KivMapNode const& node) { return visit(static_cast<Record const&>(node)); });
    }
  }
  /// Whether `target` is one of its records.
  U32 kivCount(PtrInterface const& target) const {
    auto const* const found = dynamic_cast<Record const*>(&target);
    return found && record(found->kivKey()) == found;
  }
  void kivRelease(std::vector<Reference>& sink) {
    while (auto const key = this->first()) sink.emplace_back(this->unlink(*key));
  }

private:
  /// Spends a peer's mark, so that it does not outlast the change that it was made for.
  static bool isPeersEntry(Key const& key) {
    if constexpr (std::same_as<Order, LinkQueue>) {
      return LinkQueue::PeersEntry::spend() == key;
    } else {
      return false;
    }
  }
};

template <class Key, class Value>
using Map = Entries<HashMap<Key, Entry<Key, Value>, &Entry<Key, Value>::kivKey>, Value>;

template <class Value>
using Queue = Entries<LinkQueue, Value>;

/// Entities under one of their own attributes. A member costs no memory but its own.
template <class Key, class Child, auto keyOf>
class ChildMap : public HashMap<Key, Child, keyOf> {
public:
  using Value = Ptr<Child>;

  [[gnu::always_inline]] Value get(Key const& key) const { return this->find(key); }
  PtrInterface const* kivHolder(Key const& key) const { return this->find(key); }

  bool put(Key const& key, Value const& child) {
    this->link(key, *child);
    return true;
  }

  std::optional<Value> take(Key const& key) {
    auto removed = this->unlink(key);
    return removed ? std::optional(std::move(removed)) : std::nullopt;
  }

  void kivHeld(PtrInterface const* owner, HeldSink& sink) const {
    this->forEachNode([&](KivMapNode const& child) {
      sink.held(owner, &child);
      return !sink.enough();
    });
  }
  /// Whether `target` is one of its members. A key that is a counted reference is not read, which would take one.
  U32 kivCount(PtrInterface const& target) const {
    auto const* const child = dynamic_cast<Child const*>(&target);
    if (!child) return 0;
    if constexpr (Pointer<Key>) {
      U32 count = 0;
      this->forEachNode([&](KivMapNode const& member) { count += &member == child; });
      return count;
    } else {
      return this->find((child->*keyOf)()) == child;
    }
  }
  void kivRelease(std::vector<Reference>& sink) {
    while (auto const key = this->first()) sink.emplace_back(this->unlink(*key));
  }

  /// Takes out `made`, the member that went in under `key`, unless another has taken its place.
  bool withdraw(Key const& key, Value const& made, typename ChildMap::Mark before, typename ChildMap::Mark after) {
    if (get(key) != made) return false;
    HashMap<Key, Child, keyOf>::withdraw(key, before, after);
    return true;
  }
};

/// Slots under a small index: `count` of them, or if that is 0, as many as the highest index so far needs.
/// A slot of references is absent while it is null; a slot of values is always present.
template <class K, class V, U32 count = 0>
class Array {
public:
  using Key = K;
  using Value = V;

  U32 size() const { return slots_.size(); }
  /// Rises with each change and each removal.
  U32 version() const { return version_; }
  /// For tests, through `CollectionOps::versionIs`.
  void versionIs(U32 version) { version_ = version; }

  bool has(Key const& key) const { return isFilled(plainKey(key)); }
  [[gnu::always_inline]] Value get(Key const& key) const { return has(key) ? slots_[plainKey(key)] : Value(); }
  PtrInterface const* kivHolder(Key const& key) const {
    if constexpr (Pointer<Value>) {
      return has(key) ? slots_[plainKey(key)].ptr() : nullptr;
    } else {
      return nullptr;
    }
  }
  /// For the owner's own code, with an index that it knows to be there. A store through it is not counted. Slots of
  /// references are stored only through `Kiv::storeIn`, which tells the owner.
  Value& slot(Key const& key) requires(!Pointer<Value>) { return slots_[plainKey(key)]; }

  std::optional<Key> first() const { return firstFrom(0); }
  std::optional<Key> after(Key const& key) const { return firstFrom(U64{plainKey(key)} + 1); }

  bool put(Key const& key, Value const& value) {
    U32 const index = plainKey(key);
    if (index >= size()) {
      if (count != 0) throwRangeException(format("index %u lies beyond an array of %u", index, count));
      slots_.resize(index + 1);
    }
    if (same(slots_[index], value)) return false;
    slots_[index] = value;
    ++version_;
    return true;
  }

  /// An array that has any slots gets one for `key`. Only `size` shows that, so it is no change.
  void extendTo(Key const& key) requires(count == 0 && Pointer<Value>) {
    if (size() != 0 && plainKey(key) >= size()) slots_.resize(plainKey(key) + 1);
  }

  /// A slot of values goes back to the default, and counts as removed only if it held something else.
  std::optional<Value> take(Key const& key) {
    if (!has(key)) return std::nullopt;
    ++version_;
    Value old = std::exchange(slots_[plainKey(key)], Value());
    return same(old, Value()) ? std::nullopt : std::optional(std::move(old));
  }

  void kivHeld(PtrInterface const* owner, HeldSink& sink) const requires Pointer<Value> {
    for (Value const& slot : slots_) {
      if (sink.enough()) return;
      if (slot) sink.held(owner, slot.ptr());
    }
  }
  U32 kivCount(PtrInterface const& target) const requires Pointer<Value> {
    return std::count_if(slots_.begin(), slots_.end(), [&](Value const& slot) { return slot.ptr() == &target; });
  }
  void kivRelease(std::vector<Reference>& sink) requires Pointer<Value> {
    for (Value& slot : slots_) {
      if (slot) sink.push_back(Reference::unchecked(std::exchange(slot, nullptr)));
    }
  }

  /// What an insertion changes beside the slots' contents.
  struct Mark {
    U32 version;
    U32 size;
    friend bool operator==(Mark, Mark) = default;
  };
  Mark mark() const { return {version_, size()}; }

  /// Empties the slot of `made`, which went in under `key` when the array stood at `before`, unless another has taken
  /// its place. If the array stands at `after`, nothing else has changed since, and it gives back the slots that it
  /// grew by.
  bool withdraw(Key const& key, Value const& made, Mark before, Mark after) requires Pointer<Value> {
    if (get(key) != made) return false;
    bool const alone = mark() == after;
    take(key);
    if (alone) slots_.resize(before.size);
    return true;
  }

private:
  /// The plain key, from which a key is made back.
  using Plain = std::remove_cvref_t<decltype(plainKey(std::declval<Key const&>()))>;

  bool isFilled(U64 index) const {
    if constexpr (Pointer<Value>) {
      return index < size() && slots_[static_cast<U32>(index)];
    } else {
      return index < size();
    }
  }

  std::optional<Key> firstFrom(U64 index) const {
    for (; index < size(); ++index) {
      if (isFilled(index)) return Key(static_cast<Plain>(index));
    }
    return std::nullopt;
  }

  std::vector<Value> slots_ = std::vector<Value>(count);
  U32 version_ = 0;
};

namespace Detail {

/// The collection itself, whose own writes tell nobody: for the helpers below, which tell.
template <class C>
C& bare(C& collection) {
  return collection;
}
template <class C>
C& bare(Held<C>& collection) {
  return collection;
}

// What a watched owner is told, out of the way of every other owner's writes.

template <class C>
[[gnu::cold, gnu::noinline]] bool storeInTold(PtrInterface const& owner, C& collection, typename C::Key const& key,
                                              typename C::Value const& value) {
  PtrInterface const* const before = collection.kivHolder(key);
  if constexpr (requires { typename C::Record; }) {
    // A record that is there stays, and tells of its value itself; a new one is told once it is in.
    bool const changed = bare(collection).put(key, value);
    if (!before) owner.kivStores(nullptr, collection.kivHolder(key));
    return changed;
  } else {
    if constexpr (Pointer<typename C::Value>) owner.kivStores(before, value.counted());
    return bare(collection).put(key, value);
  }
}

template <class C>
[[gnu::cold, gnu::noinline]] void tellTaken(PtrInterface const& owner, C const& collection,
                                            typename C::Key const& key) {
  owner.kivStores(collection.kivHolder(key), nullptr);
}

template <class C, class Made>
[[gnu::cold, gnu::noinline]] void tellWithdrawn(PtrInterface const& owner, C const& collection,
                                                typename C::Key const& key, Made const& made) {
  PtrInterface const* const there = collection.kivHolder(key);
  if constexpr (Pointer<Made>) {
    if (there && there == made.ptr()) owner.kivStores(there, nullptr);
  } else {
    if (there && there == made) owner.kivStores(there, nullptr);
  }
}

} // namespace Detail

// The helpers stay inline in every mutator, as the collection's own writes are: an owner that nothing watches pays one
// test of its mark for being told.

/// Stores `value` under `key` of the owner's collection, as its `put` does, and tells the owner what its storage lets
/// go of and holds: a record of its own, or the value itself.
template <class C>
bool storeIn(PtrInterface const& owner, C& collection, typename C::Key const& key, typename C::Value const& value) {
  // Only a watched owner hears, and only for it is what the collection holds looked up.
  if (owner.kivIsLoose()) [[unlikely]]
    return Detail::storeInTold(owner, collection, key, value);
  return Detail::bare(collection).put(key, value);
}

/// Takes `key` out of the owner's collection, as its `take` does, telling the owner first.
template <class C>
[[gnu::always_inline]] inline std::optional<typename C::Value> takeFrom(PtrInterface const& owner, C& collection,
                                                                        typename C::Key const& key) {
  if (owner.kivIsLoose()) [[unlikely]]
    Detail::tellTaken(owner, collection, key);
  return Detail::bare(collection).take(key);
}

/// Enters a new record under `key`, which must be free, as the collection's `insert` does, and tells the owner once it
/// is in.
template <class C>
[[gnu::always_inline]] inline Ptr<typename C::Record>
insertIn(PtrInterface const& owner, C& entries, typename C::Key const& key, typename C::Value const& value) {
  auto made = Detail::bare(entries).insert(key, value);
  owner.kivStores(nullptr, made.counted());
  return made;
}

/// The same for a caller that keeps no hold on the new record.
template <class C>
[[gnu::always_inline]] inline void enterIn(PtrInterface const& owner, C& entries, typename C::Key const& key,
                                           typename C::Value const& value) {
  owner.kivStores(nullptr, Detail::bare(entries).enter(key, value));
}

/// Takes back `made`, as the collection's `withdraw` does, and tells the owner first if `made` is still there.
template <class C, class Made>
bool withdrawFrom(PtrInterface const& owner, C& collection, typename C::Key const& key, Made const& made,
                  auto const& before, auto const& after) {
  if (owner.kivIsLoose()) [[unlikely]]
    Detail::tellWithdrawn(owner, collection, key, made);
  return Detail::bare(collection).withdraw(key, made, before, after);
}

/// Walks a collection and keeps its owner alive. Members may come and go meanwhile, the current one too: the next
/// step leads to whatever then follows the current key.
///
///     for (auto const& [name, ham] : dir->hamIterator()) ...
///     for (auto ham = dir->hamIterator(); ham; ++ham) ...
template <class Collection>
class Iterator {
public:
  using Key = typename Collection::Key;
  using Value = typename Collection::Value;
  struct End {};

  Iterator(PtrInterface const& owner, Collection const& collection) : owner_(&owner), collection_(&collection) {
    moveTo(collection.first());
  }

  explicit operator bool() const { return current_.has_value(); }
  /// These need a current member. They give it as it was when the iterator reached it.
  Key const& key() const { return current_->first; }
  Value const& value() const { return current_->second; }
  std::pair<Key, Value> const& operator*() const { return *current_; }
  Value const& operator->() const { return value(); }

  /// At the end it stays there.
  Iterator& operator++() {
    if (current_) moveTo(collection_->after(key()));
    return *this;
  }

  Iterator begin() const { return *this; }
  End end() const { return {}; }
  bool operator==(End) const { return !current_; }

private:
  void moveTo(std::optional<Key> const& key) {
    current_ = key ? std::optional(std::pair(*key, collection_->get(*key))) : std::nullopt;
  }

  Ptr<PtrInterface const> owner_;
  Collection const* collection_;
  std::optional<std::pair<Key, Value>> current_;
};

} // namespace Kiv

// What the generated mutators do: change the storage if there is anything to change, then announce it.
#pragma once

#include <Kiv/object/Collection.h>
#include <Kiv/object/Entity.h>

#include <initializer_list>

namespace Kiv {

// One value or reference.

/// The object that `value` points at, as a `Field` would hold it.
template <class Field, class Value>
VFPtrInterface const* countedOf(Value const& value) {
  if constexpr (Pointer<Value>) {
    return value.counted();
  } else {
    return Field(value).counted();
  }
}

template <class Field, class Value>
void assign(PtrInterface const& owner, KivAttr const& attr, Field& field, Value const& value) {
  if (same<Value>(field, value)) return;
  if constexpr (Pointer<Field>) owner.kivStores(field.counted(), countedOf<Field>(value));
  // The old target may be all that keeps the owner alive.
  [[maybe_unused]] Field const old = std::exchange(field, value);
  owner.kivChanged(attr);
}

template <class T, class Value>
void assign(PtrInterface const& owner, KivAttr const& attr, Held<Ptr<T>>& field, Value const& value) {
  if (same<Ptr<T>>(field, value)) return;
  // The old target may be all that keeps the owner alive.
  [[maybe_unused]] Ptr<T> const old = field.exchange(owner, value);
  owner.kivChanged(attr);
}

/// Stores a counted pointer in the owner's own storage without announcing it, as a setter that notifies nobody does,
/// and as the type's own code does: what storage holds by counted pointer is told to the owner first.
template <class T, class Value>
void store(PtrInterface const& owner, Held<Ptr<T>>& field, Value const& value) {
  [[maybe_unused]] Ptr<T> const old = field.exchange(owner, value);
}

/// The same for a pointer that the owner's `kivVisitHeld` gives of its own accord.
template <Pointer Field, class Value>
void store(PtrInterface const& owner, Field& field, Value const& value) {
  owner.kivStores(field.counted(), countedOf<Field>(value));
  [[maybe_unused]] Field const old = std::exchange(field, value);
}

/// The getter of a reference that the owner's `make` stores when it is first asked for, through the setter or with
/// `Kiv::store`. If `make` stores none, the next call asks again. A store that nobody heard of is told to the owner's
/// notifiees as `kivStoredUnheard` says, so that the attribute log takes it as it takes the setter's.
template <class Owner, class Target>
Ptr<Target> madeOnFirstUse(Owner const& owner, KivAttr const& attr, Held<Ptr<Target>> const& field,
                           void (Owner::*make)()) {
  if (field) return field;
  auto& self = const_cast<Owner&>(owner);
  Any const noKey;
  PtrInterface::KivUnheard const unheard(self, attr, noKey);
  (self.*make)();
  if (field && !unheard.heard()) owner.kivStoredUnheard(attr);
  return field;
}

/// Returns the sum, which wraps.
template <class Number>
Number increase(PtrInterface const& owner, KivAttr const& attr, Number& field, Number amount) {
  auto const sum = static_cast<Number>(field + amount);
  assign(owner, attr, field, sum);
  return sum;
}

// Children. One that is no entity has no parent: it is switched on and off instead.

void attach(Entity& owner, KivAttr const& attr, Entity& child);
void attach(PtrInterface& owner, KivAttr const& attr, PtrInterface& child);
void detach(Entity& child);
void detach(PtrInterface& child);

/// The values for `attr.parameters()`.
using ConstructorValues = std::initializer_list<Any>;

/// Whether `child` was made with these values.
bool wasMadeWith(KivAttr const& attr, PtrInterface& child, ConstructorValues values);
/// Raises the name-in-use exception unless it was. Values that `child` only passed on do not count.
void requireMadeWith(KivAttr const& attr, Entity& child, ConstructorValues values);
/// Hands each value to the setter of its attribute.
void remakeWith(KivAttr const& attr, PtrInterface& child, ConstructorValues values);

template <class Owner, class Child>
Ptr<Child> adopt(Owner& owner, KivAttr const& attr, Ptr<Child> child) {
  attach(owner, attr, *child);
  return child;
}

/// Keeps the single child if it was made with `values`; else `newChild()` takes its place.
template <class Child>
ValidPtr<Child> replace(PtrInterface& owner, KivAttr const& attr, Held<Ptr<Child>>& field, ConstructorValues values,
                        auto newChild) {
  if (field && wasMadeWith(attr, *field, values)) return ValidPtr<Child>(field);
  // Made first, so that a constructor that raises leaves the old child as it was.
  ValidPtr<Child> child = newChild();
  Ptr<Child> const old = field.exchange(owner, child);
  if (old) detach(*old);
  owner.kivChanged(attr);
  return child;
}

/// Keeps the single child and gives it the new values; makes one only if there is none.
template <class Child>
ValidPtr<Child> resize(PtrInterface& owner, KivAttr const& attr, Held<Ptr<Child>>& field, ConstructorValues values,
                       auto newChild) {
  if (field) remakeWith(attr, *field, values);
  return replace(owner, attr, field, values, newChild);
}

template <class Child>
Ptr<Child> remove(PtrInterface& owner, KivAttr const& attr, Held<Ptr<Child>>& field) {
  if (!field) return nullptr;
  Ptr<Child> old = field.exchange(owner, nullptr);
  detach(*old);
  owner.kivChanged(attr);
  return old;
}

/// A step of a destructor, which must not raise.
void whileDying(auto step) {
  try {
    step();
  } catch (...) {
    reportException("a destructor");
  }
}

// Collections.

template <class C>
using KeyOf = typename C::Key const&;

/// Raises the name-in-use exception for a creator that is given a key which its collection holds: the new child or
/// entry would push the one there out, unheard.
[[noreturn]] void refuseHeldKey(KivAttr const& attr, void const* key);

/// Enters the child that `newChild()` makes, without announcing it. The key must be free.
template <class C>
typename C::Value adopt(Entity& owner, KivAttr const& attr, C& children, KeyOf<C> key, auto newChild) {
  if (children.has(key)) refuseHeldKey(attr, &key);
  typename C::Value child = newChild();
  storeIn(owner, children, key, child);
  attach(owner, attr, *child);
  return child;
}

/// Raises the range exception for a creator asked to enter a null reference under `key`.
[[noreturn]] void refuseNull(KivAttr const& attr, void const* key);

/// Enters a new entry without announcing it. The key must be free, and a reference must not be null: elsewhere null
/// stands for an absent entry.
template <class C>
auto insertNew(PtrInterface const& owner, KivAttr const& attr, C& entries, KeyOf<C> key,
               typename C::Value const& value) {
  if (entries.has(key)) refuseHeldKey(attr, &key);
  if constexpr (Pointer<typename C::Value>) {
    if (!value) refuseNull(attr, &key);
  }
  return insertIn(owner, entries, key, value);
}

/// Runs the handler of `attr` for what a creator has just entered under `key`, unheard. If it raises before anybody has
/// heard of the key, `withdraw()` takes the entry out again before the exception leaves, so that the handler's refusal
/// holds. Once the key has been announced, as the handler may do before it raises, the entry stands as announced.
template <class Key>
void holdToHandler(PtrInterface& owner, KivAttr const& attr, Key const& key, auto withdraw) {
  PtrInterface::PtrConst const alive = &owner;
  Any const changed = Any::of(key);
  PtrInterface::KivUnheard const unheard(owner, attr, changed);
  try {
    attr.spec().handler(static_cast<PtrInterface*>(&owner), &changed);
  } catch (...) {
    if (!unheard.heard()) withdraw();
    throw;
  }
}

/// The generated creator of children: `adopt`, held to the attribute's handler.
template <class C>
typename C::Value createChild(Entity& owner, KivAttr const& attr, C& children, KeyOf<C> key, auto newChild) {
  if (!owner.kivRunsHandler(attr)) return adopt(owner, attr, children, key, newChild);
  auto const before = children.mark();
  typename C::Value child = adopt(owner, attr, children, key, newChild);
  holdToHandler(owner, attr, key, [&, after = children.mark()] {
    if (withdrawFrom(owner, children, key, child, before, after)) detach(*child);
  });
  return child;
}

/// The generated creator of entries: `insertNew`, held to the attribute's handler.
template <class C>
auto createEntry(PtrInterface& owner, KivAttr const& attr, C& entries, KeyOf<C> key, typename C::Value const& value) {
  if (!owner.kivRunsHandler(attr)) return insertNew(owner, attr, entries, key, value);
  auto const before = entries.mark();
  auto entry = insertNew(owner, attr, entries, key, value);
  holdToHandler(owner, attr, key,
                [&, after = entries.mark()] { withdrawFrom(owner, entries, key, entry.ptr(), before, after); });
  return entry;
}

/// The child under `key`, which `newChild()` enters if there is none. `check(child)` may refuse one that is there.
template <class C>
ValidPtr<typename C::Value::element_type> instantiate(Entity& owner, KivAttr const& attr, C& children, KeyOf<C> key,
                                                      auto newChild, auto check) {
  if (auto existing = children.get(key)) {
    check(*existing);
    return existing;
  }
  auto child = newChild();
  owner.kivChanged(attr, key);
  return child;
}

/// The generated `xIs` of children: `instantiate`, with the child that `newChild()` makes entered by `adopt`. Its
/// entry is announced, and so the handler runs for it as for any other change, once.
template <class C>
ValidPtr<typename C::Value::element_type> getOrAdopt(Entity& owner, KivAttr const& attr, C& children, KeyOf<C> key,
                                                     auto newChild, auto check) {
  return instantiate(
      owner, attr, children, key, [&] { return adopt(owner, attr, children, key, newChild); }, check);
}

template <class C>
typename C::Value remove(PtrInterface const& owner, KivAttr const& attr, C& collection, KeyOf<C> key) {
  auto old = takeFrom(owner, collection, key);
  if (!old) return {};
  if constexpr (Pointer<typename C::Value>) {
    if (attr.is(Trait::instantiating)) detach(static_cast<Entity&>(*old->counted()));
  }
  owner.kivChanged(attr, key);
  return std::move(*old);
}

/// Calls `del` with the iterator's key, if it has one.
template <class C>
typename C::Value removeAt(Iterator<C> const& iterator, auto del) {
  return iterator ? del(typename C::Key(iterator.key())) : typename C::Value();
}

/// Calls `del` with each key in turn.
template <class C>
void removeAll(PtrInterface const& owner, C const& collection, auto del) {
  PtrInterface::PtrConst const alive = &owner;
  for (auto key = collection.first(); key; key = collection.after(*key)) del(*key);
}

/// A null reference removes the key.
template <class C>
void put(PtrInterface const& owner, KivAttr const& attr, C& collection, KeyOf<C> key, typename C::Value const& value) {
  if constexpr (Pointer<typename C::Value>) {
    if (!value) return void(remove(owner, attr, collection, key));
  }
  [[maybe_unused]] auto const old = collection.get(key);
  if (storeIn(owner, collection, key, value)) owner.kivChanged(attr, key);
}

/// The key of `target` in the set `attr`. Raises a range exception for null.
Name keyInSet(KivAttr const& attr, Entity::PtrConst const& target);

template <class Value>
void enqueue(PtrInterface const& owner, KivAttr const& attr, Queue<Value>& queue, Value const& value) {
  U32 const index = queue.appendIndex();
  enterIn(owner, queue, index, value);
  owner.kivChanged(attr, index);
}

template <class Value>
Value dequeue(PtrInterface const& owner, KivAttr const& attr, Queue<Value>& queue) {
  auto const head = queue.first();
  return head ? remove(owner, attr, queue, *head) : Value();
}

} // namespace Kiv

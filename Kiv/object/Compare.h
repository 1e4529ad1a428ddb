// Equality, order and hash of everything that an attribute can hold or be keyed by.
#pragma once

#include <Kiv/object/String.h>

namespace Kiv {

/// Equality field by field. Every declared value type has it, whether or not it offers `==`.
template <class T>
bool same(T const& a, T const& b) {
  if constexpr (requires { a.kivSame(b); }) {
    return a.kivSame(b);
  } else {
    return a == b;
  }
}

constexpr bool all(std::same_as<bool> auto... conditions) { return (conditions && ...); }

/// What stands for `key` when keys are hashed and ordered: a number or a string.
template <class Key>
decltype(auto) plainKey(Key const& key) {
  if constexpr (Pointer<Key>) {
    return reinterpret_cast<std::uintptr_t>(key.counted());
  } else if constexpr (requires { key.kivKey(); }) {
    return key.kivKey();
  } else {
    return key;
  }
}

template <class T>
concept PlainKey = std::integral<T> || std::is_enum_v<T> || std::derived_from<T, String8>;

template <class T>
concept Key = PlainKey<std::remove_cvref_t<decltype(plainKey(std::declval<T>()))>>;

/// A number is its own hash, which fixes the order in which a collection with such keys iterates.
template <Key K>
U32 hashOf(K const& key) {
  auto const& plain = plainKey(key);
  if constexpr (Pointer<K>) {
    return (plain >> 4) ^ (plain >> 16); // The low bits of an address are the same for all objects.
  } else if constexpr (requires { plain.hash(); }) {
    return plain.hash();
  } else if constexpr (sizeof plain > sizeof(U32)) {
    return static_cast<U32>(plain) ^ static_cast<U32>(plain >> 32);
  } else {
    return static_cast<U32>(plain);
  }
}

} // namespace Kiv

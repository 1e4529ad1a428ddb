// Keyed collections that chain their members through the members' own links.
#pragma once

#include <Kiv/object/PtrInterface.h>

#include <optional>
#include <type_traits>

namespace Kiv {

constexpr U32 bitReverse(U32 bits) {
  bits = (bits & 0x55555555) << 1 | (bits >> 1 & 0x55555555);
  bits = (bits & 0x33333333) << 2 | (bits >> 2 & 0x33333333);
  bits = (bits & 0x0f0f0f0f) << 4 | (bits >> 4 & 0x0f0f0f0f);
  return __builtin_bswap32(bits);
}

/// An object that can be the member of one hash map.
class KivMapNode : public PtrInterface {
  friend class HashMapGeneric;
  KivMapNode* kivNodeNext_ = nullptr;
  U32 kivNodeHash_ = 0;
};

/// The chains of a hash map, whatever its keys are.
///
/// Members iterate by ascending bit-reversed hash, then by key. A bucket is chosen by the low bits of the hash, which
/// are the high bits of that order, and each chain is sorted. So the order is the same at every size of the table,
/// and a key marks a position even after its member has gone.
class HashMapGeneric {
public:
  HashMapGeneric() = default;
  HashMapGeneric(HashMapGeneric const&) = delete;
  HashMapGeneric& operator=(HashMapGeneric const&) = delete;
  ~HashMapGeneric();

  U32 size() const { return size_; }
  /// Rises with each insertion and each removal.
  U32 version() const { return version_; }
  /// For tests, through `CollectionOps::versionIs`.
  void versionIs(U32 version) { version_ = version; }

  /// A member that goes in and out again leaves nothing to tell of it but the version, so there is nothing to mark.
  struct Mark {
    friend bool operator==(Mark, Mark) = default;
  };
  Mark mark() const { return {}; }

protected:
  /// The link at which a member with this hash and key stands, or would stand.
  /// `keyIsBelow(node)` orders the members that have this very hash.
  KivMapNode** seek(U32 hash, auto keyIsBelow) const {
    KivMapNode** link = &buckets_[hash & mask_];
    while (*link && ((*link)->kivNodeHash_ == hash ? keyIsBelow(**link) : precedes((*link)->kivNodeHash_, hash))) {
      link = &(*link)->kivNodeNext_;
    }
    return link;
  }
  static bool hasHash(KivMapNode const* node, U32 hash) { return node && node->kivNodeHash_ == hash; }

  void insertAt(KivMapNode** link, U32 hash, KivMapNode& node);
  Ptr<KivMapNode> removeAt(KivMapNode** link);

  KivMapNode* firstNode() const;
  /// The first member of a bucket that comes later in the order than the bucket of `hash`.
  KivMapNode* firstAfterBucket(U32 hash) const;

  /// Gives `visit` each member, bucket by bucket, reading no key: a key may be a counted reference, which a visit for
  /// the collector of copies must not take. A visit that gives a truth value ends the walk where it gives false.
  template <class Visit>
  void forEachNode(Visit const& visit) const {
    for (U32 bucket = 0; size_ != 0 && bucket <= mask_; ++bucket) {
      for (KivMapNode* node = buckets_[bucket]; node; node = node->kivNodeNext_) {
        if constexpr (std::is_same_v<decltype(visit(*node)), bool>) {
          if (!visit(*node)) return;
        } else {
          visit(*node);
        }
      }
    }
  }

private:
  /// Compares as the bit-reversed numbers do: the lowest differing bit decides.
  static bool precedes(U32 a, U32 b) { return b & (a ^ b) & -(a ^ b); }
  void resize(U32 buckets);

  KivMapNode* onlyBucket_ = nullptr;
  KivMapNode** buckets_ = &onlyBucket_;
  U32 mask_ = 0;
  U32 size_ = 0;
  U32 version_ = 0;
  /// No member's hash precedes this one. It keeps emptying a map from the front linear.
  mutable U32 lowestHash_ = 0;
};

/// Nodes under the keys that `keyOf` reads from them.
template <class K, class Node, auto keyOf>
class HashMap : public HashMapGeneric {
public:
  using Key = K;

  Node* find(Key const& key) const {
    U32 const hash = hashOf(key);
    KivMapNode* node = *linkOf(key, hash);
    return matches(node, key, hash) ? static_cast<Node*>(node) : nullptr;
  }
  bool has(Key const& key) const { return find(key) != nullptr; }

  std::optional<Key> first() const { return keyIfAny(firstNode()); }
  std::optional<Key> after(Key const& key) const {
    U32 const hash = hashOf(key);
    KivMapNode* node = *seek(hash, [&](KivMapNode& other) { return !(plainKey(key) < plainKey(keyIn(other))); });
    return keyIfAny(node ? node : firstAfterBucket(hash));
  }

protected:
  /// Puts `node` in, in place of the one that has its key.
  void link(Key const& key, Node& node) {
    U32 const hash = hashOf(key);
    KivMapNode** place = linkOf(key, hash);
    if (matches(*place, key, hash)) {
      auto const replaced = removeAt(place);
      return link(key, node);
    }
    insertAt(place, hash, node);
  }

  Ptr<Node> unlink(Key const& key) {
    U32 const hash = hashOf(key);
    KivMapNode** place = linkOf(key, hash);
    return matches(*place, key, hash) ? Ptr<Node>::unchecked(removeAt(place)) : nullptr;
  }
  void withdraw(Key const& key, Mark /*before*/, Mark /*after*/) { unlink(key); }

private:
  /// The member's key as `keyOf` gives it: where that is a reference to the key, no copy is made, so a look-up takes
  /// no reference to the keys that it compares, which a count for the collector of copies must not.
  static decltype(auto) keyIn(KivMapNode& node) { return (static_cast<Node&>(node).*keyOf)(); }
  static std::optional<Key> keyIfAny(KivMapNode* node) { return node ? std::optional(keyIn(*node)) : std::nullopt; }
  static bool matches(KivMapNode* node, Key const& key, U32 hash) {
    return hasHash(node, hash) && same(keyIn(*node), key);
  }
  KivMapNode** linkOf(Key const& key, U32 hash) const {
    return seek(hash, [&](KivMapNode& other) { return plainKey(keyIn(other)) < plainKey(key); });
  }
};

} // namespace Kiv

// Linking, walking and resizing the chains of a hash map.
#include <Kiv/object/HashMap.h>

#include <new>

namespace Kiv {

// Owns one reference to each member and keeps every chain sorted, so that iteration order does not
// depend on the table's size. Insertion and removal work on a link that seek found and may then
// resize, after which that link is stale. Here each node is unhooked before its reference goes, as
// that may destroy it.
HashMapGeneric::~HashMapGeneric() {
  for (U32 bucket = 0; bucket <= mask_; ++bucket) {
    while (KivMapNode* node = buckets_[bucket]) {
      buckets_[bucket] = std::exchange(node->kivNodeNext_, nullptr);
      node->referencesDec();
    }
  }
  // With a mask of 0 the table is the map's own onlyBucket_, which was not allocated.
  if (mask_ != 0) delete[] buckets_;
}

void HashMapGeneric::insertAt(KivMapNode** link, U32 hash, KivMapNode& node) {
  node.referencesInc();
  node.kivNodeHash_ = hash;
  node.kivNodeNext_ = std::exchange(*link, &node);
  if (precedes(hash, lowestHash_)) lowestHash_ = hash;
  ++version_;
  // The second member brings 4 buckets, the fifth 16.
  if (++size_ > mask_ + 1) resize((mask_ + 1) * 4);
}

Ptr<KivMapNode> HashMapGeneric::removeAt(KivMapNode** link) {
  auto node = Ptr<KivMapNode>::adopt(*link);
  *link = std::exchange(node->kivNodeNext_, nullptr);
  ++version_;
  // With 64 buckets, falling to one member leaves 4. The gap between the two limits keeps the
  // table from resizing back and forth.
  if (--size_ < (mask_ + 1) / 32) resize((mask_ + 1) / 16);
  return node;
}

KivMapNode* HashMapGeneric::firstNode() const {
  if (size_ == 0) return nullptr;
  KivMapNode* node = buckets_[lowestHash_ & mask_];
  // Removal leaves lowestHash_ alone, so it may name an empty bucket; some later one is filled,
  // since size_ is not 0.
  if (!node) node = firstAfterBucket(lowestHash_);
  lowestHash_ = node->kivNodeHash_;
  return node;
}

KivMapNode* HashMapGeneric::firstAfterBucket(U32 hash) const {
  U32 const orderBits = bitReverse(mask_);
  // Filling the bits below the bucket's and adding 1 carries into the next bucket in reversed
  // order: 0, 2, 1, 3 for four buckets. Zero means that the last has been passed.
  for (U32 order = bitReverse(hash); (order = (order | ~orderBits) + 1) != 0;) {
    if (KivMapNode* node = buckets_[bitReverse(order)]) return node;
  }
  return nullptr;
}

void HashMapGeneric::resize(U32 buckets) {
  // Without memory for another table the chains only get longer.
  auto** const table = new (std::nothrow) KivMapNode*[buckets]();
  if (!table) return;
  KivMapNode** const old = std::exchange(buckets_, table);
  // seek reads buckets_ and mask_, so both must be the new ones before any node moves.
  U32 const oldMask = std::exchange(mask_, buckets - 1);

  for (U32 bucket = 0; bucket <= oldMask; ++bucket) {
    while (KivMapNode* node = old[bucket]) {
      old[bucket] = node->kivNodeNext_;
      // Equal hashes come in the order of their keys, and stay so.
      KivMapNode** link = seek(node->kivNodeHash_, [](KivMapNode&) { return true; });
      node->kivNodeNext_ = std::exchange(*link, node);
    }
  }
  if (oldMask != 0) delete[] old;
}

} // namespace Kiv

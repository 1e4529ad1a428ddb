// Linking, walking and resizing the chains of a hash map.
#include <Kiv/object/HashMap.h>

#include <new>

namespace Kiv {

HashMapGeneric::~HashMapGeneric() {
  for (U32 bucket = 0; bucket <= mask_; ++bucket) {
    while (MapNode* node = buckets_[bucket]) {
      buckets_[bucket] = std::exchange(node->kivNodeNext_, nullptr);
      node->referencesDec();
    }
  }
  if (mask_ != 0) delete[] buckets_;
}

void HashMapGeneric::insertAt(MapNode** link, U32 hash, MapNode& node) {
  node.referencesInc();
  node.kivNodeHash_ = hash;
  node.kivNodeNext_ = std::exchange(*link, &node);
  if (precedes(hash, lowestHash_)) lowestHash_ = hash;
  ++version_;
  if (++size_ > mask_ + 1) resize((mask_ + 1) * 4);
}

Ptr<MapNode> HashMapGeneric::removeAt(MapNode** link) {
  auto node = Ptr<MapNode>::adopt(*link);
  *link = std::exchange(node->kivNodeNext_, nullptr);
  ++version_;
  if (--size_ < (mask_ + 1) / 32) resize((mask_ + 1) / 16);
  return node;
}

MapNode* HashMapGeneric::firstNode() const {
  if (size_ == 0) return nullptr;
  MapNode* node = buckets_[lowestHash_ & mask_];
  if (!node) node = firstAfterBucket(lowestHash_);
  lowestHash_ = node->kivNodeHash_;
  return node;
}

MapNode* HashMapGeneric::firstAfterBucket(U32 hash) const {
  U32 const orderBits = bitReverse(mask_);
  for (U32 order = bitReverse(hash); (order = (order | ~orderBits) + 1) != 0;) {
    if (MapNode* node = buckets_[bitReverse(order)]) return node;
  }
  return nullptr;
}

void HashMapGeneric::resize(U32 buckets) {
  // Without memory for another table the chains only get longer.
  auto** const table = new (std::nothrow) MapNode*[buckets]();
  if (!table) return;
  MapNode** const old = std::exchange(buckets_, table);
  U32 const oldMask = std::exchange(mask_, buckets - 1);

  for (U32 bucket = 0; bucket <= oldMask; ++bucket) {
    while (MapNode* node = old[bucket]) {
      old[bucket] = node->kivNodeNext_;
      // Equal hashes come in the order of their keys, and stay so.
      MapNode** link = seek(node->kivNodeHash_, [](MapNode&) { return true; });
      node->kivNodeNext_ = std::exchange(*link, node);
    }
  }
  if (oldMask != 0) delete[] old;
}

} // namespace Kiv

// Walking any collection by its keys.
#include <Kiv/reflect/Access.h>

namespace Kiv {

using AttrIterator = GenericIf::AttributeIteratorConst;

// Walks a collection by remembering the current key instead of a position in the container, so
// members may change between steps. An empty key is the end. `moveTo` alone sets the key and the
// value reached under it, which keeps the two in step, and the iterator functions of `GenericIf`
// are built on it.
GenericIf::Ptr AttrIterator::key() const { return box(*attr_->keyType(), key_, true); }

GenericIf::Ptr AttrIterator::value() const {
  if (!key_) return nullptr;
  void* const self = owner_->requiredSubject();
  // Reads afresh while the key is present, so a member replaced under the same key shows its new
  // value; after a removal the remembered one is given.
  return boxElement(*attr_, collection().has(self, key_) ? attr_->spec().get(self, &key_) : reached_, owner_->isConst_);
}

AttrIterator const& AttrIterator::operator++() const {
  // With keys 3, 5 and 9 in that order, an iterator on 5 goes on to 9 even if 5 has been removed
  // meanwhile.
  if (key_) moveTo(collection().after(owner_->requiredSubject(), key_));
  return *this;
}

void AttrIterator::moveTo(Any key) const {
  key_ = std::move(key);
  // Reads through `key_`, which must therefore be set first.
  reached_ = key_ ? attr_->spec().get(owner_->requiredSubject(), &key_) : Any();
}

AttrIterator GenericIf::iteratorOn(AttributeId id) const {
  // Refuses a missing object at once; the callers then pass `subject()` on without testing it for
  // null.
  requiredSubject();
  KivAttr const& attr = requiredAttr(id);
  if (!attr.spec().collection) throwOpNotSupportedException(attr.name(), AttributeOp::count);
  return {*this, attr};
}

AttrIterator GenericIf::attributeIteratorConst(AttributeId id) const {
  AttrIterator iterator = iteratorOn(id);
  // An empty key asks for the first member. In an empty collection the answer is empty too, and
  // the iterator is at the end.
  iterator.moveTo(iterator.collection().after(subject(), {}));
  return iterator;
}

AttrIterator GenericIf::attributeIteratorKeyConst(AttributeId id, PtrConst const& key) const {
  AttrIterator iterator = iteratorOn(id);
  Any start = unboxKey(*iterator.attr_, key);
  // A new iterator has no key and so stands at the end, where it stays if the key names no member
  // or is not in the collection.
  if (start && iterator.collection().has(subject(), start)) iterator.moveTo(std::move(start));
  return iterator;
}

AttrIterator GenericIf::attributeIterator(AttributeId id) { return attributeIteratorConst(id); }

AttrIterator GenericIf::attributeIteratorKey(AttributeId id, PtrConst const& key) {
  return attributeIteratorKeyConst(id, key);
}

GenericIf::Ptr GenericIf::attributeIterator_iterObj(AttrIterator const& iterator) { return iterator.value(); }
GenericIf::PtrConst GenericIf::attributeIterator_iterObj(AttrIterator const& iterator) const {
  return iterator.value();
}
void GenericIf::attributeIterator_iterInc(AttrIterator const& iterator) const { ++iterator; }
GenericIf::Ptr GenericIf::attributeIterator_iterKey(AttrIterator const& iterator) const { return iterator.key(); }
// The copy has its own key, so stepping one iterator leaves the other where it is.
AttrIterator GenericIf::attributeIterator_iterClone(AttrIterator const& iterator) const { return iterator; }
bool GenericIf::attributeIterator_nonNull(AttrIterator const& iterator) const { return bool(iterator); }
void GenericIf::attributeIterator_iterDel(AttrIterator const& iterator) const { iterator.moveTo({}); }

} // namespace Kiv

// Recording what is made on behalf of an inventory entity, and deleting it again through reflection.
#include <Fru/Inventory.h>
#include <Kiv/reflect/GenericIf.h>
#include <Kiv/system/Trace.h>
#include <Kiv/value/Text.h>

KIV_TRACE_FACILITY("Fru.Dep");

namespace Inventory {

using Kiv::Entity;
using Kiv::GenericIf;
using Kiv::KivAttr;
using Kiv::KivType;
using Kiv::Name;
using Kiv::String8;

namespace {

/// Sets a flag for as long as it lives.
class Raised {
public:
  explicit Raised(bool& flag) : flag_(flag) { flag_ = true; }
  Raised(Raised const&) = delete;
  Raised& operator=(Raised const&) = delete;
  ~Raised() { flag_ = false; }

private:
  bool& flag_;
};

/// A key that was given bare is recorded in single quotes, unescaped and whatever its type. This gives its text form.
/// Where the recorded text is a text form already, the result means the same key.
String8 textForm(KivType const& keyType, String8 const& recorded) {
  std::string_view const text = recorded;
  bool const isQuoted = text.size() >= 2 && text.starts_with('\'') && text.ends_with('\'');
  if (!isQuoted || text.find('\\') != std::string_view::npos) return recorded;

  String8 const bare = text.substr(1, text.size() - 2);
  Kiv::TypeKind const kind = keyType.plainType().kind();
  return kind == Kiv::TypeKind::string || kind == Kiv::TypeKind::enumeration ? Kiv::valueToStrep(bare) : bare;
}

/// Null if `parent` has no collection of that name.
KivAttr const* collectionOf(Entity::Ptr const& parent, Name const& name, char const* caller) {
  KivAttr const* attr = Kiv::required(parent, "parent")->fwkType()->attr(name);
  if (attr && attr->keyType()) return attr;
  KIV_TRACE_AS(caller, 0, "    bad attribute??");
  return nullptr;
}

void deleteIfDependentSet(GenericIf::Ptr const& value, char const* caller) {
  if (!value->type()->isA(DependentSet::_fwkType())) return;
  KIV_TRACE_AS(caller, 7, "    deleting dependentSet");
  Kiv::unbox<DependentSet::Ptr>(value)->doDelete();
}

} // namespace

// Finding a set.

U32 DependentDir::nextKey() const {
  U32 const key = nextKeyStore();
  nextKeyStoreIs(key + 1);
  return key;
}

DependentSet::Ptr DependentDir::dependentSetFind() const {
  for (auto entity = inventoryEntity_.exchange(*this, nullptr); entity; entity = entity->parent()) {
    if (auto set = dependentSetMap(entity)) return set;
  }
  return nullptr;
}

// Recording.

void DependentSet::enqueueAsNewest(DependentBase::Ptr const& record, char const* caller) {
  S64 const position = stackPosition(record).value();
  auto const index = static_cast<U32>(position);
  if (position != DependentStackPosition::invalid() && dependent(index) == record) dependentDel(index);
  KIV_TRACE_AS(caller, 7, "INS dep " << dependentCount() << " into dependentSet " << key());
  stackPositionIs(record, DependentStackPosition(dependent_.appendIndex()));
  dependentEnq(record);
}

void DependentSet::doAddDependentSingleton(Entity::Ptr const& parentEntity, String8 attrName) {
  String8 const path = Kiv::required(parentEntity, "parentEntity")->fullName();
  KIV_TRACE(7, "creating dependent singleton " << path << " attr " << attrName);
  enqueueAsNewest(singletonDependentIs(path + "/" + attrName, path, attrName), __func__);
}

void DependentSet::doAddDependentCollection(Entity::Ptr const& parentEntity, String8 collectionName, String8 attrName) {
  String8 const path = Kiv::required(parentEntity, "parentEntity")->fullName();
  KIV_TRACE(7, "creating dependent collection " << path << "." << collectionName << " for attr " << attrName);
  Name const name = path + "/" + collectionName + "." + attrName;
  enqueueAsNewest(collAttrDependentIs(name, path, attrName, collectionName), __func__);
  flushKernelOutputBuffer();
}

void DependentSet::doAddDependentCollectionItem(Entity::Ptr const& parentEntity, String8 collectionName,
                                                String8 collectionKeyRepr) {
  String8 const path = Kiv::required(parentEntity, "parentEntity")->fullName();
  KIV_TRACE(7, "creating dependent collection " << path << " attr " << collectionName << " key " << collectionKeyRepr);
  Name const name = path + "/" + collectionName + "/" + collectionKeyRepr;
  enqueueAsNewest(collDependentIs(name, path, collectionKeyRepr, collectionName), __func__);
  flushKernelOutputBuffer();
}

void DependentSet::doAddDependentCollectionItemAutoRepr(Entity::Ptr const& parentEntity, String8 collectionName,
                                                        String8 collectionKey) {
  if (collectionKey.view().find_first_of("\"\\") != std::string_view::npos) {
    Kiv::throwRangeException("a dependent's key must hold no double quote and no backslash: " + collectionKey);
  }
  doAddDependentCollectionItem(parentEntity, std::move(collectionName), "'" + collectionKey + "'");
}

// Deleting.

void DependentSet::doDeleteDependents() {
  if (beingDeleted_) return;
  Ptr const alive = this; // The set may be among its own dependents.
  Raised const deleting(beingDeleted_);
  KIV_TRACE(1, "deleting dependents and nested dependents of dependent set "
                   << key() << " with inventory entity " << (provider() ? provider()->fullName() : "None"));
  while (auto const index = dependent_.last()) {
    KIV_TRACE(7, "DEL dep " << dependentCount() - 1 << " from dependentSet " << key());
    auto const record = dependent(*index);
    deleteRecorded(record);
    // A notifiee may have recorded something meanwhile, and that may have got the same index.
    if (dependent(*index) == record) dependentDel(*index);
  }
}

void DependentSet::deleteRecorded(DependentBase::Ptr const& record) {
  constexpr char const* caller = "doDeleteDependents";
  if (!record) {
    KIV_TRACE_AS(caller, 0, "    no record??");
    return;
  }
  auto const parent = Kiv::entity(record->parentEntity());
  auto const singleton = Kiv::dynamicCast<DDSingletonMember>(record);
  auto const item = Kiv::dynamicCast<DDCollectionMember>(record);
  auto const everyMember = Kiv::dynamicCast<DDCollectionAttrMember>(record);
  String8 const attrName = record->attrName();

  if (!singleton && !item && !everyMember) {
    KIV_TRACE_AS(caller, 0, "    unknown kind of record?? " << record->name());
  } else if (!parent) {
    return;
  } else if (singleton) {
    KIV_TRACE_AS(caller, 1, "deleting singleton member " << attrName << " from " << parent);
    doDeleteSingletonAttr(Kiv::box(parent), attrName);
  } else if (item) {
    KIV_TRACE_AS(caller, 1,
                 "deleting key " << attrName << " from collection " << item->collection() << " in entity " << parent);
    doDeleteCollectionItem(Kiv::box(parent), parent, item->collection(), attrName);
  } else {
    KIV_TRACE_AS(caller, 1,
                 "deleting attribute " << attrName << " from all members of collection " << everyMember->collection()
                                       << " in entity " << parent);
    doDeleteCollectionAttr(Kiv::box(parent), parent, everyMember->collection(), attrName);
  }
}

void DependentSet::doDeleteSingletonAttr(GenericIf::Ptr const& parentGif, Name attrName) {
  KivAttr const* attr = Kiv::required(parentGif, "parentGif")->type()->attr(attrName);
  if (!attr) {
    KIV_TRACE(0, "    bad attribute??");
    return;
  }
  auto const value = parentGif->attribute(attr->id());
  if (!value) {
    KIV_TRACE(0, "    already deleted??");
  } else if (attr->is(Kiv::Trait::instantiating)) {
    deleteIfDependentSet(value, __func__);
    parentGif->attributeDel(attr->id());
  } else {
    parentGif->attributeIs(attr->id(), nullptr, nullptr);
  }
}

void DependentSet::doDeleteCollectionItem(GenericIf::Ptr const& parentGif, Entity::Ptr const& parent,
                                          Name collectionName, Name key) {
  Kiv::required(parentGif, "parentGif");
  KivAttr const* collection = collectionOf(parent, collectionName, __func__);
  if (!collection) return;
  auto const id = parentGif->attributeId(collectionName);
  KivType const& keyType = *collection->keyType();
  auto const keyValue = keyType.genericIf(textForm(keyType, key), false);
  auto const item = parentGif->attribute(id, keyValue);
  // A key whose text names no entity stands for no member, though a collection of values reads a value under it.
  if (!item || keyValue->namesNothing()) {
    KIV_TRACE(0, "    already deleted??");
  } else if (collection == &Kiv::Dir::KivAttrs::entityPtr) {
    KIV_TRACE(1, "    deleting dir " << key << " from " << parent->name());
    for (char const* holder : {"entityRef", "entry", "subdir"}) {
      parentGif->attributeDel(parentGif->attributeId(holder), keyValue);
    }
  } else {
    deleteIfDependentSet(item, __func__);
    parentGif->attributeDel(id, keyValue);
  }
}

void DependentSet::doDeleteCollectionAttr(GenericIf::Ptr const& parentGif, Entity::Ptr const& parent,
                                          Name collectionName, Name attrName) {
  Kiv::required(parentGif, "parentGif");
  KivAttr const* collection = collectionOf(parent, collectionName, __func__);
  if (!collection) return;
  for (auto member = parentGif->attributeIterator(parentGif->attributeId(collectionName)); member; ++member) {
    if (auto const value = member.value()) doDeleteSingletonAttr(value, attrName);
  }
}

// Reached again through its own dependents, the set leaves its directory at once, while it still has a parent.
void DependentSet::doDelete() {
  Ptr const alive = this;
  doDeleteDependents();
  auto const dir = Kiv::dynamicCast<DependentDir>(parent());
  if (!dir) return;
  dir->dependentSetMapDel(provider());
  dir->dependentSetDel(key());
}

} // namespace Inventory

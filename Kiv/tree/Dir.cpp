// What a directory's names stand for, and how entities enter and leave it.
#include <Kiv/object/Mutators.h>
#include <Kiv/tree/Dir.h>

namespace Kiv {

namespace {

/// An entity has one owner, and cannot own itself.
void requireAdoptable(Dir const& dir, Entity const& entity) {
  // The walk begins with the directory itself, so an entity is refused both as its own holder and
  // as one of its own descendants.
  for (Entity::PtrConst above = &dir; above; above = above->parent()) {
    if (above == &entity) throwRangeException("'" + entity.name() + "' cannot lie below itself");
  }
  // A directory outside the global tree does not have the global one above it, so the walk alone
  // would let this case through.
  if (&entity == globalDir().ptr()) throwRangeException("the global directory cannot be adopted");
  KivAttr const* holder = entity.parentAttr();
  // Being held in `subdir` does not count as owned here, so a subdirectory may still move to
  // another directory.
  bool const isOwned = holder && holder->is(Trait::instantiating) && holder != &Dir::KivAttrs::subdir;
  if (isOwned) throwRangeException(entity.fullName() + " belongs to its parent");
}

/// What `subdirIs` leaves until an entry is declared.
bool isPlaceholder(Dir const& dir, Name const& name) {
  // The name must have a holder. Without a reference that can only be the subdirectory, which is
  // why it is dereferenced unasked.
  return !dir.entityRefHas(name) && dir.subdir(name)->entityPtrCount() == 0;
}

} // namespace

Entity::Ptr DirEntry::entityPtr() const {
  auto const dir = dynamicCast<Dir>(parent());
  return dir ? dir->entityPtr(name()) : nullptr;
}

// Without the qualifier the member would find itself and recurse without end.
Dir::Ptr Dir::globalDir() const { return Kiv::globalDir(); }

// It changes nothing that is logged: each process runs it for itself. All collections agree before anyone hears.
void Dir::kivAnnounceName(KivAttr const& attr, Name const& name) {
  // A reference hides a subdirectory of the same name. When the reference goes, the subdirectory
  // stands for the name again.
  Entity::Ptr const holder = entityRefHas(name) ? entityRef_.get(name) : Entity::Ptr(subdir(name));
  if (holder == entityPtr(name)) return kivChanged(attr, name);

  Ptr const alive = this;
  auto const oldHolder = takeFrom(*this, entityPtr_, name);
  auto const oldEntry = takeFrom(*this, entry_, name);
  if (holder) {
    storeIn(*this, entityPtr_, name, holder);
    newEntry(name, holder->fwkType()->fullName());
  }
  kivChanged(attr, name);
  if (oldEntry) detach(**oldEntry);
  kivChanged(KivAttrs::entry, name);
  kivChanged(KivAttrs::entityPtr, name);
}

ValidPtr<Dir> Dir::subdirIs(Name name) {
  // An existing subdirectory is returned even while a reference hides it, and nothing is
  // announced.
  if (auto existing = subdir(name)) return existing;
  auto made = newSubdir(name);
  kivAnnounceName(KivAttrs::subdir, name);
  return made;
}

Dir::Ptr Dir::subdirDel(Name name) {
  // It must be out of the collection before `kivAnnounceName`, which reads the collection again to
  // find the name's holder.
  auto const old = takeFrom(*this, subdir_, name);
  if (!old) return nullptr;
  detach(**old);
  kivAnnounceName(KivAttrs::subdir, name);
  return *old;
}

ValidPtr<Dir::Entry> Dir::entryIs(Name name, String8 typeName) {
  KivType const* type = KivType::typeNode(typeName);
  auto const holder = entityPtr(name);
  if (!holder || !type || !holder->fwkType()->isA(type)) {
    auto const made = newEntity(typeName, name, this);
    // An empty subdirectory gives way: after `subdirIs("a")`, declaring "a" with another type
    // succeeds. Once it has an entry of its own, the name counts as taken.
    if (holder && !isPlaceholder(*this, name)) {
      throwNameInUseException(holder->fullName() + " is a " + holder->fwkType()->fullName() + ", not a " + typeName);
    }
    type == _fwkType() ? entityPtrIs(made) : entityRefIs(made);
  }
  entryStateIs(name, typeName);
  return entry(name);
}

Kiv::Ptr<Dir::Entry> Dir::entryDel(Name name) {
  // The entry is fetched first because the deletion takes it out of the collection.
  auto old = entry(name);
  entityPtrDel(name);
  return old;
}

void Dir::entityPtrIs(Entity::Ptr const& entity) {
  // The caller's pointer may lie in what is about to be removed.
  Entity::Ptr const adopted = entity; // NOLINT(performance-unnecessary-copy-initialization)
  Name const name = keyInSet(KivAttrs::entityPtr, adopted);
  if (entityPtr(name) == adopted) return;
  // This comes before the first removal, so a refused entity leaves both directories as they were.
  requireAdoptable(*this, *adopted);

  if (auto const former = dynamicCast<Dir>(adopted->parent())) {
    if (former->entityPtr(name) == adopted) former->entityPtrDel(name);
    // The entity may have been a subdirectory hidden by a reference. Then it did not stand for the
    // name, and the line above passed it by.
    if (former->subdir(name) == adopted) former->subdirDel(name);
  }
  // This clears a hidden subdirectory too, so that the newcomer is the name's only holder.
  entityPtrDel(name);
  // Only a plain directory becomes a subdirectory. A type derived from it is held as a reference.
  kivAdopt(adopted->fwkType() == _fwkType() ? KivAttrs::subdir : KivAttrs::entityRef, adopted);
}

void Dir::kivAdopt(KivAttr const& attr, Entity::Ptr const& entity) {
  Entity::Ptr const adopted = entity; // NOLINT(performance-unnecessary-copy-initialization): as above
  Name const name = adopted->name();
  // `entityRefIs` comes here directly, without the check in `entityPtrIs`.
  requireAdoptable(*this, *adopted);
  if (auto const former = dynamicCast<Dir>(adopted->parent())) {
    if (former->entityRef_.get(name) == adopted) former->entityRefDel(name);
    if (former->subdir(name) == adopted) former->subdirDel(name);
  }

  bool const isSubdir = &attr == &KivAttrs::subdir;
  Entity::Ptr const old = isSubdir ? subdir(name) : entityRef_.get(name);
  // The cast is unchecked, so whoever passes `subdir` must pass a directory.
  isSubdir ? storeIn(*this, subdir_, name, Ptr::unchecked(adopted)) : storeIn(*this, entityRef_, name, adopted);
  if (old) detach(*old);
  attach(*this, attr, *adopted);
  kivAnnounceName(attr, name);
}

// The subdirectory goes first, or it would stand for the name for a moment.
Entity::Ptr Dir::entityPtrDel(Name name) {
  Ptr const alive = this;
  auto old = entityPtr(name);
  subdirDel(name);
  entityRefDel(name);
  entryStateDel(name);
  return old;
}

// Reading gives whatever stands for the name, even a subdirectory. Code that means references
// alone asks `entityRef_`.
Entity::Ptr Dir::entityRef(Name key) const { return entityPtr(key); }

void Dir::entityRefIs(Entity::Ptr const& entity) {
  Name const name = keyInSet(KivAttrs::entityRef, entity);
  // The directory's own subdirectory needs no reference. Dropping the one that hides it is enough
  // to let it stand for the name.
  if (entity == subdir(name)) return void(entityRefDel(name));
  if (entity != entityRef_.get(name)) kivAdopt(KivAttrs::entityRef, entity);
}

Entity::Ptr Dir::entityRefDel(Name name) {
  auto const old = takeFrom(*this, entityRef_, name);
  if (!old) return nullptr;
  detach(**old);
  kivAnnounceName(KivAttrs::entityRef, name);
  return *old;
}

} // namespace Kiv

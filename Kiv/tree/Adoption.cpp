// Directories, as the attribute log sees them.
#include <Kiv/object/Adoption.h>
#include <Kiv/tree/Dir.h>

namespace Kiv::Adoption {

bool adopts(KivAttr const& attr) { return &attr == &Dir::KivAttrs::subdir || &attr == &Dir::KivAttrs::entityRef; }

void adopt(Entity& owner, KivAttr const& attr, Entity::Ptr const& entity) {
  static_cast<Dir&>(owner).kivAdopt(attr, entity);
}

Entity::Ptr mount(Entity& dir, Entity::Ptr const& top, Entity::Ptr const& former) {
  auto& into = static_cast<Dir&>(dir);
  if (former && former != top && into.entityPtr(former->name()) == former) into.entityPtrDel(former->name());
  Entity::Ptr displaced = into.entityPtr(top->name());
  into.entityPtrIs(top);
  return displaced == top || displaced == former ? nullptr : displaced;
}

void handleSynchronized(Entity const& entity) {
  auto const dir = dynamicCast<Dir>(entity.parent());
  if (dir && dir->entityPtr(entity.name()) == &entity) dir->entry(entity.name())->stateIs(DirEntry::synchronized_);
}

} // namespace Kiv::Adoption

// Directories, as the attribute log sees them.
#include <Kiv/object/Adoption.h>
#include <Kiv/tree/Dir.h>

namespace Kiv::Adoption {

bool adopts(KivAttr const& attr) { return &attr == &Dir::KivAttrs::subdir || &attr == &Dir::KivAttrs::entityRef; }

void adopt(Entity& owner, KivAttr const& attr, Entity::Ptr const& entity) {
  static_cast<Dir&>(owner).kivAdopt(attr, entity);
}

void mount(Entity& dir, Entity::Ptr const& top, Entity::Ptr const& former) {
  auto& into = static_cast<Dir&>(dir);
  if (former && former != top && into.entityPtr(former->name()) == former) into.entityPtrDel(former->name());
  // What has the name ends here, if nothing else holds it, once the top stands in its place.
  Entity::Ptr const displaced = into.entityPtr(top->name());
  into.entityPtrIs(top);
}

void handleSynchronized(Entity const& entity) {
  auto const dir = dynamicCast<Dir>(entity.parent());
  if (dir && dir->entityPtr(entity.name()) == &entity) dir->entry(entity.name())->stateIs(DirEntry::synchronized_);
}

} // namespace Kiv::Adoption

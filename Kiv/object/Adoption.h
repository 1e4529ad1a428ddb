// What the attribute log needs of directories, which lie in a higher layer. Kiv/tree defines it.
#pragma once

#include <Kiv/object/Entity.h>

namespace Kiv::Adoption {

/// Whether the attribute owns entities that may have been made elsewhere.
bool adopts(KivAttr const& attr);
/// Enters an entity in such an attribute under its name, and takes it out of its former directory. No other logged
/// attribute changes.
void adopt(Entity& owner, KivAttr const& attr, Entity::Ptr const& entity);

/// Has a directory adopt the top of a mirror, in place of the `former` top and of all that has its name.
void mount(Entity& dir, Entity::Ptr const& top, Entity::Ptr const& former);
/// Marks the entity's entry in its directory, if it has one.
void handleSynchronized(Entity const& entity);

} // namespace Kiv::Adoption

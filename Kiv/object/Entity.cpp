// What every entity has and does. Its paths need directories, and so are in Kiv/tree/Path.cpp.
#include <Kiv/object/Entity.h>
#include <Kiv/object/Tables.h>

#include <map>

namespace Kiv {

namespace {

// Describes entities to the type system as constant data and gives them their shared behaviour.
// Each attribute's getter calls a virtual method, so a read through the description gives what the
// object itself answers. The type is entered under its name at load time; newEntity looks types up
// by name, while singletonIs is handed one, and both build through the KivType.
constexpr Trait readOnly = Trait::readable | Trait::declared | Trait::local;

constexpr KivAttr const* attrs[] = {&Entity::KivAttrs::name, &Entity::KivAttrs::parent, &Entity::KivAttrs::fullName};

/// Never destroyed: destructors that run at exit may still ask for a singleton.
auto& singletons() {
  // The keys are views, so the characters of a type's name must outlive the map.
  static auto& entities = *new std::map<std::string_view, Entity::Ptr>;
  return entities;
}

} // namespace

constinit KivAttr const Entity::KivAttrs::name{{
    .name = "name",
    .id = 130,
    .owner = &kivSpec,
    .traits = readOnly | Trait::stored | Trait::fixed,
    .introspection = KivAttr::data,
    .type = typeOf<Name>,
    .get = operation([](Entity& self) { return self.name(); }),
}};

// parentIs notifies with this attribute; the hook calls onParent.
constinit KivAttr const Entity::KivAttrs::parent{{
    .name = "parent",
    .id = 131,
    .owner = &kivSpec,
    .traits = readOnly | Trait::stored | Trait::reference | Trait::notifying,
    .type = Entity::_fwkType,
    .get = operation([](Entity& self) { return self.parent(); }),
    .hook = operation([](NotifieeConst& notifiee) { notifiee.onParent(); }),
}};

constinit KivAttr const Entity::KivAttrs::fullName{{
    .name = "fullName",
    .id = 132,
    .owner = &kivSpec,
    .traits = readOnly,
    .type = typeOf<String8>,
    .get = operation([](Entity& self) { return self.fullName(); }),
}};

constinit KivAttr const Entity::KivAttrs::kivHasAttrLogInterface{{
    .name = "kivHasAttrLogInterface",
    .id = 154,
    .owner = &kivSpec,
    .shape = Shape::procedure,
    .traits = readOnly | Trait::overridable,
    .introspection = KivAttr::procedure,
    .type = typeOf<bool>,
    .get = operation([](Entity& self) { return self.kivHasAttrLogInterface(); }),
}};

constinit TypeSpec const Entity::kivSpec{
    .name = "Kiv::Entity",
    .kind = TypeKind::entity,
    .size = sizeof(Entity),
    .ops = &valueOps<Reference>,
    .record = &recordSlot<Entity>,
    .base = PtrInterface::_fwkType,
    .attrs = attrs,
};

KivType const* Entity::_fwkType() { return KivType::of(kivSpec); }
KivType const* Entity::fwkType() const { return _fwkType(); }

// Runs at load time, when the constinit specs are already filled in. newEntity can find the type
// by name only once it is entered.
[[gnu::constructor]] static void nameEntityType() { KivType::typeNodeIs(Entity::_fwkType(), Entity::kivSpec.name); }

Entity::Ptr Entity::newEntity(String8 const& typeName, Name const& name, Dir* dir) {
  KivType const* type = KivType::typeNode(typeName);
  if (!type) throw UnknownTypeException("unknown type '" + typeName + "'");
  return type->newEntity(name, dir);
}

Entity::Ptr Entity::singletonExists(std::string_view typeName) {
  auto const found = singletons().find(typeName);
  return found == singletons().end() ? nullptr : found->second;
}

Entity::Ptr Entity::singletonIs(KivType const* type) {
  if (auto existing = singletonExists(type->fullName())) return existing;
  // The map gets its entry only once newEntity has returned: if that raises, nothing is kept, and
  // while the entity is being built singletonExists still gives null.
  auto made = type->newEntity(type->fullName(), nullptr);
  return singletons()[type->fullName()] = made;
}

void Entity::parentIs(Ptr const& parent) {
  if (parent == kivParent_.ptr()) return;
  // The walk starts with the new parent itself and comes before the store, so a refusal leaves the
  // old parent in place. With a below b below c, making a the parent of c meets c at the third
  // step and raises. A null parent skips the walk and detaches.
  for (auto const* above = parent.ptr(); above; above = above->kivParent_.ptr()) {
    if (above == this) throwRangeException("'" + name() + "' cannot lie below itself");
  }
  kivParent_ = parent;
  kivNotify(KivAttrs::parent);
}

KivAttr const* Entity::parentAttr() const {
  auto const owner = parent();
  // The id belongs to the parent's type, so it is looked up there and not in this entity's own.
  return owner ? owner->fwkType()->attrById(parentAttrId()) : nullptr;
}

String8 Entity::attributeString(AttributeId id) const {
  KivAttr const* attr = fwkType()->attrById(id);
  return attr && attr->spec().registered && attr->spec().named ? attr->name() : "unknown";
}

} // namespace Kiv

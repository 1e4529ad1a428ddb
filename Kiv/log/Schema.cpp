// Choosing a type's logged attributes, and reaching them through its tables.
#include <Kiv/log/Schema.h>
#include <Kiv/object/Adoption.h>
#include <Kiv/object/LinkQueue.h>

#include <algorithm>
#include <unordered_map>

namespace Kiv::NboAttrLog {

namespace {

// Accessors in the type tables take an untyped pointer, so the entity is first converted to its
// `PtrInterface` base. `void*` would not adjust the address afterwards if that base lay elsewhere
// in the object.
void* objectOf(Entity& entity) { return static_cast<PtrInterface*>(&entity); }

// The order decides: an instantiating attribute counts as children before adoption is looked at. A
// keyed string falls through to `values`, so its entries go whole and not in pieces.
LoggedAttr::Kind kindOf(KivAttr const& attr) {
  if (attr.is(Trait::instantiating)) return LoggedAttr::children;
  if (Adoption::adopts(attr)) return LoggedAttr::adopted;
  return !attr.keyType() && attr.type()->kind() == TypeKind::string ? LoggedAttr::text : LoggedAttr::values;
}

// Zero means variable size, and `sendValue` sets the header from it. An unkeyed 4-byte integer
// gives 4, while an 8-byte one, or any keyed attribute, gives 0.
U32 fixedSizeOf(KivAttr const& attr) {
  KivType const& type = *attr.type();
  return !attr.keyType() && type.kind() <= TypeKind::signedInteger && type.size() <= 4 ? type.size() : 0;
}

/// What only this process can have stays here, whatever the attribute is marked.
bool travels(KivAttr const& attr) {
  KivType const& type = *attr.type();
  if (attr.is(Trait::instantiating)) return type.spec().logged;
  return type.isCounted() ? type.isEntity() : type.kind() != TypeKind::address;
}

} // namespace

LoggedAttr::LoggedAttr(KivAttr const& attr, U32 slot)
    : attr(attr), spec(attr.spec()), id(attr.id()), slot(slot), type(*attr.type()), keyType(attr.keyType()),
      kind(kindOf(attr)), fixedSize(fixedSizeOf(attr)) {
  // Only keyed children need this: `keyOf` later reads the key back from the member through the
  // constructor parameter found here, so one must bear the name in `keyName`.
  if (kind != children || !isKeyed()) return;
  auto const isKey = [&](Parameter const& parameter) { return std::string_view(parameter.name) == spec.keyName; };
  keyParameter = std::ranges::find_if(spec.parameters, isKey) - spec.parameters.begin();
}

Any LoggedAttr::getAdopted(Entity& entity, Any const& key) const {
  // The getter of a directory finds more than the attribute holds.
  if (!spec.collection->has(objectOf(entity), key)) return type.defaultValue();
  return spec.get(objectOf(entity), &key);
}

// A counted value is present only if it is not null, so an entry that holds null is sent as an
// absence.
bool LoggedAttr::has(Entity& entity, Any const& key) const {
  if (type.isCounted()) return bool(get(entity, key).as<Reference>());
  return !isKeyed() || spec.collection->has(objectOf(entity), key);
}

// What the peer sends is what it holds, and a queue takes it as such.
void LoggedAttr::setKeyed(Entity& entity, Any const& key, Any const& value) const {
  Any const arguments[] = {key, value};
  if (spec.shape != Shape::queue) return void(spec.set(objectOf(entity), arguments));
  // The guard has to outlive the setter call below, so it is a named local and not a temporary.
  LinkQueue::PeersEntry const peers(key.as<U32>());
  spec.set(objectOf(entity), arguments);
}

void LoggedAttr::del(Entity& entity, Any const& key) const { spec.del(objectOf(entity), &key); }

Any LoggedAttr::after(Entity& entity, Any const& key) const { return spec.collection->after(objectOf(entity), key); }

Any LoggedAttr::keyOf(Entity& member) const {
  if (!isKeyed()) return {};
  return kind == children ? spec.parameters[keyParameter].get(objectOf(member), nullptr) : Any::of(member.name());
}

Schema const& Schema::of(KivType const& type) {
  static auto& schemas = *new std::unordered_map<KivType const*, Schema const*>;
  Schema const*& schema = schemas[&type];
  if (!schema) schema = new Schema(type);
  return *schema;
}

Schema::Schema(KivType const& type) {
  KivAttr const& nondestructing = PtrInterface::KivAttrs::isNondestructing;
  // This one takes slot 0 without being tested. The loop admits only greater ids, which keeps
  // `attrs_` in ascending order.
  attrs_.emplace_back(nondestructing, 0);
  for (KivAttr const* attr : type.attrsById()) {
    if (attr->id() > nondestructing.id() && attr->is(Trait::logged) && travels(*attr)) {
      attrs_.emplace_back(*attr, attrs_.size());
    }
  }

  // The last id is the greatest, so it sizes the table. Pointers into `attrs_` are taken only now,
  // as further growth could move its elements.
  byId_.resize(attrs_.back().id + 1);
  for (LoggedAttr& attr : attrs_) {
    byId_[attr.id] = &attr;
    // A queue's metadata has the id just below its own, and hence the slot just below: a queue
    // with id 12 in slot 5 finds id 11 in slot 4. Ascending order has already entered it in
    // `byId_`.
    if (attr.spec.shape != Shape::queue || !find(attr.id - 1)) continue;
    LoggedAttr& metadata = attrs_[attr.slot - 1];
    attr.metadata = metadata.metadata = &metadata;
  }

  for (Parameter const& parameter : type.parameters()) {
    // Several parameters may belong to one child. Only the last entry is compared, so they must
    // stand together to count once.
    bool const isNew = parameter.forChild && (built_.empty() || built_.back() != parameter.attr);
    if (isNew && travels(*parameter.attr)) built_.push_back(parameter.attr);
  }
}

LoggedAttr const& Schema::attr(AttributeId id) const {
  LoggedAttr const* found = find(id);
  if (!found) throwRangeException(format("attribute %d is not logged", id));
  return *found;
}

std::vector<Entity::Ptr> Schema::builtChildren(Entity& entity) const {
  std::vector<Entity::Ptr> children;
  for (KivAttr const* attr : built_) {
    auto const child = attr->spec().get(objectOf(entity), nullptr).as<Entity::Ptr>();
    if (!child) throwInternalException(entity.fullName() + " cannot travel without its " + attr->name());
    children.push_back(child);
    // Each child comes before its own descendants, depth first.
    std::ranges::move(of(*attr->type()).builtChildren(*child), std::back_inserter(children));
  }
  return children;
}

// Takes the same walk as `builtChildren` without needing an entity, so both must follow `built_`
// alike. A child that builds two more counts as 3.
U32 Schema::builtChildCount() const {
  U32 count = 0;
  for (KivAttr const* attr : built_) count += 1 + of(*attr->type()).builtChildCount();
  return count;
}

} // namespace Kiv::NboAttrLog

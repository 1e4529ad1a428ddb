// Building type records from their tables, and finding them.
#include <Kiv/object/Entity.h>
#include <Kiv/object/Module.h>

#include <algorithm>
#include <map>

namespace Kiv {

namespace {

/// Never destroyed: objects that die at exit may still ask for types.
auto& registry() {
  // As a local static, the map is made at first use, so types can be registered during static
  // initialization in any order.
  static auto& types = *new std::map<String8, KivType const*, std::less<>>;
  return types;
}

/// Puts `attr` in place of the one it matches, or else at the end.
void override(std::vector<KivAttr const*>& attrs, KivAttr const* attr, auto identity) {
  // The identity is a getter such as KivAttr::name or KivAttr::id. A match is replaced where it
  // stands, so a redeclared attribute keeps its base's position.
  auto const old = std::ranges::find(attrs, (attr->*identity)(), identity);
  if (old == attrs.end()) {
    attrs.push_back(attr);
  } else {
    *old = attr;
  }
}

} // namespace

// Asking for the base first ensures that its lists are complete before they are copied. Without a
// base, the comparison gives depth 1 for a reactor and 0 for anything else.
KivType::KivType(TypeSpec const& spec)
    : spec_(spec), base_(spec.base ? spec.base() : nullptr),
      depth_(base_ ? base_->depth_ + 1 : spec.kind == TypeKind::reactor) {
  if (base_) {
    attrs_ = base_->attrs_;
    attrsById_ = base_->attrsById_;
  }
  for (KivAttr const* attr : spec.attrs) {
    if (attr->spec().registered) override(attrs_, attr, &KivAttr::name);
    // An id of 0 means no id, except in an enumeration, where it is a valid one.
    bool const hasId = attr->id() != 0 || isEnumType();
    // An unregistered attribute does not displace an inherited one with the same id. The search
    // goes to the base because its list is already sorted, while this one is not yet.
    bool const hidesRegistered = !attr->spec().registered && base_ && base_->attrById(attr->id());
    if (hasId && !hidesRegistered) override(attrsById_, attr, &KivAttr::id);
  }
  // attrById searches by bisection and needs this order. Collecting the held storage afterwards
  // gives it the same order.
  std::ranges::sort(attrsById_, {}, &KivAttr::id);
  for (KivAttr const* attr : attrsById_) {
    if (attr->spec().held) held_.push_back(attr->spec().held);
  }
}

KivType const* KivType::firstRequest(TypeSpec const& spec) {
  // Either step may come round to asking for this very record.
  if (spec.module) spec.module->registerTypes();
  if (spec.base) spec.base();
  // A second record would break isA, which compares addresses.
  if (*spec.record) return *spec.record;

  auto const record = spec.newRecord ? spec.newRecord() : make<KivType>(spec);
  // The slot and the base keep plain pointers, so the record must outlive the local counted one.
  record->isNondestructingIs(true);
  if (record->base_) record->base_->derivedTypeQEnq(record.ptr());
  return *spec.record = record.ptr();
}

KivType const* KivType::typeNode(std::string_view qualifiedName) {
  auto const found = registry().find(String8(qualifiedName));
  return found == registry().end() ? nullptr : found->second;
}

// Registering a name again replaces the earlier record.
void KivType::typeNodeIs(KivType const* type, Name const& qualifiedName) { registry()[qualifiedName] = type; }

std::vector<KivType const*> KivType::typeNodes() {
  std::vector<KivType const*> types;
  for (auto const& [name, type] : registry()) types.push_back(type);
  return types;
}

// "A::B" gives "B". Without a colon, rfind gives npos, which wraps to 0 when 1 is added, and the
// whole name is returned.
std::string_view KivType::name() const { return fullName().substr(fullName().rfind(':') + 1); }

bool KivType::isA(KivType const* other) const {
  for (auto const* type = this; type; type = type->base_) {
    if (type == other) return true;
  }
  // A reactor's record names no base.
  return isCounted() && other == PtrInterface::_fwkType();
}

KivAttr const* KivType::attr(std::string_view name) const {
  auto const found = std::ranges::find(attrs_, name, &KivAttr::name);
  return found == attrs_.end() ? nullptr : *found;
}

KivAttr const* KivType::attrById(AttributeId id) const {
  // The bisection finds the first id that is not smaller: with ids 1 and 4, asking for 3 lands on
  // 4, hence the comparison.
  auto const found = std::ranges::lower_bound(attrsById_, id, {}, &KivAttr::id);
  return found == attrsById_.end() || (*found)->id() != id ? nullptr : *found;
}

Ptr<Entity> KivType::newEntity(Name const& name, Dir* /*dir*/) const {
  if (!spec_.creatableByName) throw TypeException(format("%s cannot be created by name", spec_.name));
  std::vector<Any> arguments{Any::of(name)};
  // The first parameter is the name, already in the list, so a type creatable by name must have at
  // least that one. The others get the defaults of their types.
  for (Parameter const& parameter : parameters().subspan(1)) arguments.push_back(parameter.type()->defaultValue());
  return spec_.construct(nullptr, arguments.data()).as<Kiv::Ptr<Entity>>();
}

} // namespace Kiv

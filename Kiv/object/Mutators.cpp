// The part of the mutators that is the same for all types.
#include <Kiv/object/Mutators.h>

#include <cctype>
#include <string>

namespace Kiv {

namespace {

// Without a `parameter` there is no difference. `given` points into the caller's value list and
// must not outlive it, while `held` is a value of its own.
struct Difference {
  Parameter const* parameter = nullptr;
  Any const* given = nullptr;
  Any held = {};
};

Difference firstDifference(KivAttr const& attr, PtrInterface& child, ConstructorValues values, bool passedOnToo) {
  Any const* given = values.begin();
  for (Parameter const& parameter : attr.parameters()) {
    if (passedOnToo || !parameter.forChild) {
      Any held = parameter.get(&child, nullptr);
      if (held != *given) return {&parameter, given, std::move(held)};
    }
    // Advances for a skipped parameter too, as `values` has one value for each parameter. If the
    // second of three is skipped, the third is still compared with the third value.
    ++given;
  }
  return {};
}

} // namespace

void attach(Entity& owner, KivAttr const& attr, Entity& child) {
  // The id goes first, so that it is already in place when `parentIs` runs.
  child.parentAttrIdIs(attr.id());
  child.parentIs(&owner);
}

void attach(PtrInterface& /*owner*/, KivAttr const& /*attr*/, PtrInterface& child) {
  child.hasNotificationActiveIs(true);
}

void detach(Entity& child) { child.parentIs(nullptr); }

void detach(PtrInterface& child) { child.hasNotificationActiveIs(false); }

// Passed-on values count here, unlike in `requireMadeWith`: `replace` makes a new child even if
// only such a value differs.
bool wasMadeWith(KivAttr const& attr, PtrInterface& child, ConstructorValues values) {
  return !firstDifference(attr, child, values, true).parameter;
}

void requireMadeWith(KivAttr const& attr, Entity& child, ConstructorValues values) {
  // Stops at the first difference, so the message names one parameter even if several differ.
  auto const [parameter, given, held] = firstDifference(attr, child, values, false);
  if (!parameter) return;
  Name const name = child.name();
  KivType const* type = parameter->type();
  throwNameInUseException("Reinstantiating the entity with name " + typeOf<Name>()->strep(&name) +
                          " where constructor parameter attribute _" + parameter->name + " has a different value of " +
                          type->strep(given->data()) + " than the current value of " + type->strep(held.data()) +
                          " not allowed");
}

void remakeWith(KivAttr const& attr, PtrInterface& child, ConstructorValues values) {
  Any const* value = values.begin();
  // Setters run in parameter order, passed-on values included. If one raises, those before it keep
  // their new values. `resize` compares again afterwards through `replace`, so a child that did
  // not take a value is replaced.
  for (Parameter const& parameter : attr.parameters()) parameter.attr->spec().set(&child, value++);
}

void refuseHeldKey(KivAttr const& attr, void const* key) {
  AttrSpec const& spec = attr.spec();
  // Children are keyed by entity name, other entries by a key of any type, and the wording follows
  // that.
  char const* const what = attr.is(Trait::instantiating) ? "entity with name " : "entry with key ";
  throwNameInUseException(String8("Creating another ") + what + attr.keyType()->strep(key) + " in " + spec.owner->name +
                          "::" + spec.name + " not allowed");
}

void refuseNull(KivAttr const& attr, void const* key) {
  AttrSpec const& spec = attr.spec();
  std::string creator = spec.name;
  // The attribute `item` is reported as `newItem`. The cast is needed because `toupper` is
  // undefined for negative values other than EOF, which a plain char may hold.
  creator[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(creator[0])));
  String8 const shown = attr.keyType()->strep(key);
  throwRangeException(format("%s::new%s(%s, null) refused: an entry of %s::%s names an entity, and null stands for no "
                             "entry; %sIs(%s, null) removes one",
                             spec.owner->name, creator.c_str(), shown.c_str(), spec.owner->name, spec.name, spec.name,
                             shown.c_str()));
}

// The first sentence is the one that callers have long matched, its closing quote and all.
Name keyInSet(KivAttr const& attr, Entity::PtrConst const& target) {
  // The entity's name is the whole key, so a null target has none to give, and the call must raise
  // rather than return an empty name.
  if (target) return target->name();
  AttrSpec const& spec = attr.spec();
  throwRangeException(format("null _%s parameter to mutator for %s::%s not allowed\": the set %s::%s enters an entity "
                             "under its name, and so takes no null; %sDel(name) removes one",
                             spec.name, spec.owner->name, spec.name, spec.owner->name, spec.name, spec.name));
}

} // namespace Kiv

// Resolving the types that an attribute names, and finding its shape.
#include <kivc/Checker.h>

#include <cctype>

namespace kivc {

namespace {

constexpr std::int64_t mostSlots = 1 << 20;

// A reference may name a type that is declared later, so types can refer to each other. By value
// or as a child the type must be complete, except for a child of the very type being checked,
// which is held by pointer.
void resolve(TypeUse& use, Type const& context, Scope& scope) {
  Type const& type = scope.find(use.name, context);
  use.type = &type;
  if (type.isCounted() && !use.isPointer()) fail(use.name.at, "'{}' is counted: say 'ref' or 'child'", use.name.text);
  if (!type.isCounted() && use.isPointer()) fail(use.name.at, "'{}' is a value: it has no identity", use.name.text);
  bool const isOwnKind = use.hold == TypeUse::child && &type == &context;
  if (use.hold != TypeUse::ref && !type.complete && !isOwnKind) {
    fail(use.name.at, "'{}' must be declared before this", use.name.text);
  }
  if (use.hold == TypeUse::child && type.external) fail(use.name.at, "a child's type must be a declared one");
}

void resolveArgument(TypeUse& use, Type const& context, Scope& scope) {
  if (use.hold == TypeUse::child) fail(use.name.at, "only an attribute can hold a child");
  resolve(use, context, scope);
}

void resolveProcedure(Attr& attr, Scope& scope) {
  // An empty name means that no type was written for the procedure, so there is nothing to
  // resolve.
  if (!attr.use.name.text.empty()) resolveArgument(attr.use, *attr.owner, scope);
  for (Parameter& parameter : attr.parameters) {
    checkName(parameter.name, false);
    resolveArgument(parameter.use, *attr.owner, scope);
    for (Parameter const* earlier = attr.parameters.data(); earlier != &parameter; ++earlier) {
      if (earlier->name.text == parameter.name.text) fail(parameter.name.at, "this parameter is there twice");
    }
  }
}

/// The key names an attribute of the members. Its type is found once their constructor is known.
void resolveMemberKey(Attr& attr) {
  Word const& key = attr.key->name;
  if (attr.use.type->kind != Type::entity) fail(key.at, "only entities are kept under an attribute of their own");
  if (!attr.isChild() && key.text != "name") fail(key.at, "references are kept under a type of key, or under 'name'");
  attr.memberKey = key.text;
  // A placeholder: checkChild replaces it with the type of the child's constructor parameter.
  // References kept under 'name' keep it for good.
  attr.key->type = &nameType();
}

void resolveKey(Attr& attr, Scope& scope) {
  TypeUse& key = *attr.key;
  // A lower-case word such as `port` names an attribute of the members, unless it is a built-in
  // type.
  bool const namesAttribute = !key.isPointer() && std::islower(key.name.text[0]) && !builtinType(key.name.text);
  if (namesAttribute) return resolveMemberKey(attr);
  if (attr.isChild()) fail(key.name.at, "children are kept under one of their constructor's parameters");
  resolveArgument(key, *attr.owner, scope);
}

// The order decides: a computed attribute with a key is an accessor whatever else it says.
// References under a member's `name` form a set, while children, and references under a type of
// key, form a map.
Attr::Shape shapeOf(Attr const& attr) {
  if (!attr.isKeyed()) return Attr::single;
  if (attr.has(Trait::computed) || attr.has(Trait::reads)) return Attr::accessor;
  if (attr.has(Trait::array)) return Attr::array;
  if (attr.has(Trait::queue)) return Attr::queue;
  return attr.isChild() || attr.memberKey.empty() ? Attr::map : Attr::set;
}

} // namespace

void resolveTypes(Attr& attr, Scope& scope) {
  if (attr.form == Attr::reserved) return;
  if (attr.form == Attr::procedure) return resolveProcedure(attr, scope);
  resolve(attr.use, *attr.owner, scope);
  if (attr.isKeyed()) resolveKey(attr, scope);
  // Has to follow resolveKey, which sets the memberKey that shapeOf reads.
  attr.shape = shapeOf(attr);
}

// Judges a wrapper by the field inside it, whose limits were set when the wrapper's own type was
// checked. For children it needs the key type that checkChild puts in.
void checkKey(Attr& attr) {
  TypeUse const& key = *attr.key;
  Type const& type = *key.type;
  Attr const* wrapped = type.kind == Type::value && type.has(Trait::wrapper) ? type.ownAttr("value") : nullptr;
  Type const& plain = wrapped ? *wrapped->use.type : type;

  if (attr.shape == Attr::queue) {
    if (type.code != "U32" || attr.use.hold != TypeUse::ref) fail(key.name.at, "a queue holds references under a U32");
  } else if (attr.shape == Attr::array) {
    bool const bounded = wrapped && wrapped->limits && wrapped->limits->min == 0 && wrapped->limits->max < mostSlots;
    // A wrapper needs limits even around a U8, whereas a bare unsigned integer passes if it has at
    // most two bytes.
    if (plain.kind != Type::integer || plain.isSigned || (!bounded && (wrapped || plain.size > 2))) {
      fail(key.name.at, "an array's index is a U8, a U16, or a wrapper with limits from 0 to below {}", mostSlots);
    }
    // Limits from 0 to 99 give 100 slots. As the upper limit is below mostSlots, the sum fits 32
    // bits. A bare integer gets 0, for no count of its own.
    attr.slots = bounded ? static_cast<std::uint32_t>(wrapped->limits->max + 1) : 0;
  } else if (plain.kind == Type::value || plain.kind == Type::real || plain.kind == Type::address) {
    fail(key.name.at, "'{}' cannot be a key", type.fullName());
  }
}

} // namespace kivc

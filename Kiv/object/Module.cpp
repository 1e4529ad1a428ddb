// The one registration procedure, driven by a module's tables.
#include <Kiv/object/Module.h>

namespace Kiv {

namespace {

using Receiver = IntrospectionReactor::Receiver;

// Depth first, so an outer type's name is entered before the names inside it.
void nameType(TypeSpec const& spec) {
  KivType::typeNodeIs(KivType::of(spec), spec.name);
  for (NestedType const& nested : spec.nested) nameType(*nested.type);
}

void announceWithContext(Receiver& receiver, KivAttr const& attr) {
  receiver.handleAttr(attr);
  receiver.handleAttrContextExit();
}

void announceAttr(Receiver& receiver, KivType const& owner, KivAttr const& attr) {
  // Asking for a record of another module registers that module first.
  attr.type();
  // Both results are dropped. The calls come before the announcement so that whatever they set off
  // reaches the receiver ahead of this attribute, not in the middle of its context.
  attr.keyType();
  if (attr.is(Trait::instantiating) || attr.shape() == Shape::set || !attr.parameters().empty()) {
    announceWithContext(receiver, attr);
  } else {
    receiver.defNoninstantiatingAttr(owner, attr);
  }
}

void announceType(Receiver& receiver, TypeSpec const& spec) {
  KivType const& type = *KivType::of(spec);
  receiver.handleType(type, type.base());
  if (type.base()) {
    for (KivAttr const* inherited : type.base()->attrs()) announceWithContext(receiver, *inherited);
  }
  // Runs one past the last attribute, for nested types declared after it. With two attributes the
  // positions are 0, 1 and 2, and a nested type at 2 follows both. Attributes that are not
  // registered still count as positions.
  for (U32 position = 0; position <= spec.attrs.size(); ++position) {
    for (NestedType const& nested : spec.nested) {
      if (nested.position == position) announceType(receiver, *nested.type);
    }
    if (position < spec.attrs.size() && spec.attrs[position]->spec().registered) {
      announceAttr(receiver, type, *spec.attrs[position]);
    }
  }
  receiver.handleScopeExit();
}

/// "A::B::" for the type "A::B::C".
std::string_view namespaceOf(TypeSpec const& spec) {
  std::string_view const name = spec.name;
  // Without a colon, `rfind` gives npos, and adding 1 wraps it to 0, so the namespace is empty.
  return name.substr(0, name.rfind(':') + 1);
}

/// Opens each component of a namespace, and returns how many there are.
U32 openNamespace(Receiver& receiver, std::string_view path) {
  U32 opened = 0;
  for (; !path.empty(); ++opened) {
    // The path must be empty or end in "::", as `namespaceOf` leaves it: "A::B::" opens "A", then
    // "B", and returns 2.
    std::size_t const end = path.find("::");
    receiver.handleNameSpace(path.substr(0, end));
    path.remove_prefix(end + 2);
  }
  return opened;
}

} // namespace

Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  // Never freed, so that the reactor can still be used while static objects are being destroyed.
  static auto& reactor = *new Kiv::Ptr(make<IntrospectionReactor>());
  return reactor;
}

void Module::nameTypes() const {
  for (TypeSpec const* type : types_) nameType(*type);
}

void Module::registerTypes() {
  if (registered_) return;
  auto const receiver = IntrospectionReactor::global()->receiver();
  if (!receiver || !receiver->enabled()) return;
  // Set before anything is announced, so that a call that comes back to this module meanwhile
  // returns at once. The return above leaves it false, so a later call can still register.
  registered_ = true;

  for (TypeSpec const* type : types_) KivType::of(*type);
  for (auto type = types_.begin(); type != types_.end();) {
    std::string_view const path = namespaceOf(**type);
    U32 const opened = openNamespace(*receiver, path);
    // Only neighbours share a namespace scope: A::X, A::Y, B::Z opens A once, but A::X, B::Z, A::Y
    // opens it twice.
    for (; type != types_.end() && namespaceOf(**type) == path; ++type) announceType(*receiver, **type);
    for (U32 i = 0; i < opened; ++i) receiver->handleScopeExit();
  }
}

} // namespace Kiv

// From a type's own names to the one adapter and the one flow.
#include <Kiv/log/Adapter.h>
#include <Kiv/log/Doors.h>

namespace Kiv::NboAttrLog {

namespace {

// `T` is deduced from the `Ptr` that a door derives from, so this one null check serves both kinds
// of door.
template <class T>
T& behind(Ptr<T> const& door) {
  if (!door) throwInternalException("the entity has no such adapter or flow");
  return *door;
}

// An adapter that has no notifier entity counts as no match.
bool observes(Ptr<Adapter> const& adapter, KivType const* type) {
  return adapter && adapter->kivNotifierEntity() && adapter->kivNotifierEntity()->fwkType()->isA(type);
}

} // namespace

void FlowDoor::kivDirtyIs(AttributeId id, bool dirty, Any const& key) const {
  behind(*this).dirtyIs({&behind(*this).schema().attr(id), key}, dirty);
}

// The flag is read before it is cleared, for afterwards the answer would be lost.
bool FlowDoor::kivDirtyDel(AttributeId id, Any const& key) const {
  Item const item{&behind(*this).schema().attr(id), key};
  bool const was = behind(*this).isDirty(item);
  behind(*this).dirtyIs(item, false);
  return was;
}

void FlowDoor::kivHasSyncedIs(AttributeId id, bool synced) const {
  behind(*this).hasSyncedIs(behind(*this).schema().attr(id), synced);
}

U32 FlowDoor::kivDirtyBitSet(U32 depth) const { return behind(*this).dirtyBitSet(depth); }

// A mismatch raises nothing here: the door is null, and the first operation on it raises in
// `behind`.
AdapterDoor::AdapterDoor(Adapter const& adapter, KivType const* type)
    : Ptr(observes(adapter, type) ? adapter : nullptr) {}

Entity::Ptr AdapterDoor::kivNotifier() const { return behind(*this).kivNotifierEntity(); }

Ptr<FlowOut> AdapterDoor::kivFlowOut() const { return behind(*this).flowOut(); }

// The key goes on as a bare pointer into `key`, or as null where there is none, as for
// `onIsNondestructing`.
void AdapterDoor::kivOnChange(AttributeId id, Any const& key) const {
  behind(*this).doNotification(id, key ? key.data() : nullptr);
}

bool AdapterDoor::kivSerialize(AttributeId id) const {
  return behind(*this).serialize(behind(*this).schema().attr(id));
}

// In the body `Adapter` is the door's alias for a pointer; in the return type, which stands before
// the class scope, it is the class itself.
Ptr<Adapter> AdapterDoor::kivMemberAdapterIs(Flags flags, PtrBase const& member) const {
  auto const entity = required(Entity::Ptr::unchecked(member), "the member");
  auto const withFlags = [&](Adapter const& adapter) {
    if (adapter) adapter->notificationFlagsIs(flags);
    return adapter;
  };
  // An adapter that the member already has gets the flags before `announce` runs; the one that
  // `announce` gives, perhaps a new one, gets them after.
  withFlags(behind(*this).adapterOf(entity.ptr()));
  return withFlags(behind(*this).announce(*entity));
}

// The local pointer keeps the adapter alive through `doRemountSelf`, so the caller can still use
// what is returned, which is null if the member had none.
Ptr<Adapter> AdapterDoor::kivMemberAdapterDel(PtrBase const& member) const {
  Adapter adapter = behind(*this).adapterOf(Entity::Ptr::unchecked(member).ptr());
  if (adapter) adapter->doRemountSelf(nullptr);
  return adapter;
}

// `value` must point to an object of just the type that `type` describes, as `operator<<` ensures
// by taking both from `T`.
void writeValue(Ptr<Out> const& out, KivType const& type, void const* value) {
  required(out, "the output")->nextValueIs(type, value);
}

} // namespace Kiv::NboAttrLog

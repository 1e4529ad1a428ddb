// What a type's own names for the attribute log are built on. It is all that a module's header needs of the log.
//
// One class of adapter and one of flow serve all types. A type's `KivNboAttrLogSa` and its `FlowOut` are pointers to
// them that know the type's attributes by name:
//
//     Cooling::Fan::KivNboAttrLogSa const adapter = fan->kivNboAttrLogSa(out);
//     adapter.onSpeed();
//     adapter->entityId();
#pragma once

#include <Kiv/log/Flags.h>
#include <Kiv/object/Entity.h>

namespace Kiv::NboAttrLog {

class FlowOut;

/// Its operations raise an internal exception if it is null.
class FlowDoor : public Ptr<FlowOut> {
public:
  FlowDoor(Ptr<FlowOut> flow) : Ptr(std::move(flow)) {}

protected:
  void kivDirtyIs(AttributeId id, bool dirty, Any const& key = {}) const;
  /// Whether the key was dirty.
  bool kivDirtyDel(AttributeId id, Any const& key) const;
  void kivHasSyncedIs(AttributeId id, bool synced) const;
  U32 kivDirtyBitSet(U32 depth) const;
};

/// Its operations raise an internal exception if it is null.
class AdapterDoor : public Ptr<Entity::KivNboAttrLogSa> {
public:
  using FlowOut = FlowDoor;

  void onIsNondestructing() const { kivOnChange(PtrInterface::KivAttrs::isNondestructing.id()); }

protected:
  using Adapter = Ptr<Entity::KivNboAttrLogSa>;

  /// Null unless it is the adapter of an entity of that type.
  AdapterDoor(Adapter const& adapter, KivType const* type);

  Entity::Ptr kivNotifier() const;
  Ptr<NboAttrLog::FlowOut> kivFlowOut() const;
  void kivOnChange(AttributeId id, Any const& key = {}) const;
  bool kivSerialize(AttributeId id) const;
  Adapter kivMemberAdapterIs(Flags flags, PtrBase const& member) const;
  Adapter kivMemberAdapterDel(PtrBase const& member) const;
};

/// Appends a value to the record that is being written.
void writeValue(Ptr<Out> const& out, KivType const& type, void const* value);

template <class T>
Ptr<Out> const& operator<<(Ptr<Out> const& out, T const& value) {
  static_assert(!Pointer<T>, "an entity's id must be obtained before the record begins");
  writeValue(out, *typeOf<T>(), &value);
  return out;
}

} // namespace Kiv::NboAttrLog

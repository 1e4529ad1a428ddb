// Trees of the library's own types that name each other both ways, as the inventory links them, for tests and figures
// of what unplugging from them costs: a PCI device map and a bus with its devices.
#pragma once

#include <Fru/Fru.h>
#include <Fru/HwPci.h>
#include <Fru/InvPci.h>
#include <Kiv/tree/Dir.h>

namespace Support {

inline Kiv::Name deviceName(U32 id) { return Kiv::format("device%06u", id); }

/// A device map whose bridge names each device below it, and each device the bridge above it.
inline Hardware::PciDeviceConfigDir::Ptr pciMapOf(U32 devices) {
  auto map = Kiv::make<Hardware::PciDeviceConfigDir>("config");
  auto const bridge = map->pciDeviceConfigIs("bridge");
  for (U32 id = 0; id < devices; ++id) {
    auto const device = map->pciDeviceConfigIs(deviceName(id));
    device->upstreamBusIs(0, bridge);
    bridge->childBusIs(device);
  }
  return map;
}

/// The bridge lets go of the device, which leaves the map. It still names the bridge. Tells whether it was there.
inline bool unplugPciDevice(Hardware::PciDeviceConfigDir& map, U32 id) {
  Kiv::Name const name = deviceName(id);
  bool const below = bool(map.pciDeviceConfig("bridge")->childBusDel(name));
  return bool(map.pciDeviceConfigDel(name)) && below;
}

/// What `pciMapOf` linked both ways, parted again.
inline void partPciMap(Hardware::PciDeviceConfigDir& map) { map.pciDeviceConfig("bridge")->childBusDelAll(); }

/// Joins two endpoints both ways, each with its owner, as the inventory links a bus to what sits on it.
inline void link(Fru::ConnectionEndpoint::Ptr const& a, Kiv::Entity::Ptr const& aOwner,
                 Fru::ConnectionEndpoint::Ptr const& b, Kiv::Entity::Ptr const& bOwner) {
  a->associatedEntityIs(aOwner);
  b->associatedEntityIs(bOwner);
  a->otherEndpointIs(b);
  b->otherEndpointIs(a);
}

inline void unlink(Fru::ConnectionEndpoint& end) {
  end.associatedEntityIs(nullptr);
  end.otherEndpointIs(nullptr);
}

inline Inventory::PciBridge::Ptr bridgeIn(Kiv::Dir const& component) {
  return Kiv::dynamicCast<Inventory::PciBridge>(component.entityPtr("bridge"));
}

/// A component directory with a bridge and the devices on its bus: endpoint `id` of the bus and the endpoint of the
/// device of that number are linked both ways.
inline Kiv::Dir::Ptr busOf(U32 devices) {
  auto component = Kiv::make<Kiv::Dir>("component");
  auto const bridge = Kiv::make<Inventory::PciBridge>("bridge");
  component->entityPtrIs(bridge);
  auto const bus = bridge->busIs("bridgeBus");
  for (U32 id = 0; id < devices; ++id) {
    auto const device = Kiv::make<Inventory::PciDevice>(deviceName(id));
    component->entityPtrIs(device);
    link(bus->connectionIs(id), bridge, device->connectionIs(0), device);
  }
  return component;
}

/// The endpoint of device `id`, or null where the device has gone.
inline Fru::ConnectionEndpoint::Ptr deviceEnd(Kiv::Dir const& component, U32 id) {
  auto const device = Kiv::dynamicCast<Inventory::PciDevice>(component.entityPtr(deviceName(id)));
  return device ? device->connection() : nullptr;
}

/// The bus's end lets go of its link, and the device leaves. The device's end still names the bus's end and its
/// device, which a kept tree's code need not undo. Tells whether the device was there.
inline bool unplugKeptBusDevice(Kiv::Dir& component, U32 id) {
  auto const end = bridgeIn(component)->bus()->connection(id);
  if (!end) return false;
  end->otherEndpointIs(nullptr);
  return bool(component.entityPtrDel(deviceName(id)));
}

/// The same, where the program's own code also parts the device's end, since the device and its end, which names it,
/// would otherwise keep each other.
inline bool unplugOwnBusDevice(Kiv::Dir& component, U32 id) {
  auto const end = bridgeIn(component)->bus()->connection(id);
  auto const at = deviceEnd(component, id);
  if (!end || !at) return false;
  end->otherEndpointIs(nullptr);
  unlink(*at);
  return bool(component.entityPtrDel(deviceName(id)));
}

/// What `busOf` linked both ways, parted again.
inline void partBus(Kiv::Dir& component) {
  for (auto const& [id, end] : bridgeIn(component)->bus()->connectionIterator()) unlink(*end);
  for (auto const& [name, entity] : component.entityPtrIterator()) {
    if (auto const device = Kiv::dynamicCast<Inventory::PciDevice>(entity)) unlink(*device->connection());
  }
}

} // namespace Support

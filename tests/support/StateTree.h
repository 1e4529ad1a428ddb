// What the state database provides to an agent, and the means to describe cards in it.
#pragma once

#include <Fru/FruUtil.h>
#include <Fru/InvPci.h>

namespace Support {

/// Makes an entity and gives it to a directory.
template <class T>
Kiv::Ptr<T> add(Kiv::Dir::Ptr const& dir, Kiv::Name const& name, auto const&... values) {
  auto entity = Kiv::make<T>(name, values...);
  dir->entityPtrIs(entity);
  return entity;
}

/// A bus number that has not been found yet.
inline Inventory::PciAddress hotplugAddress(U8 slot = 0, U8 function = 0) {
  return {0, Inventory::PciBusNumber::undefined(), slot, function};
}

/// Joins two endpoints, and parts them when it dies, since they would keep each other and their owners alive.
class Link {
public:
  struct End {
    Kiv::Entity::Ptr owner;
    Fru::ConnectionEndpoint::Ptr endpoint;
  };
  /// The next free endpoint of a bridge's bus.
  static End below(auto const& bridge) {
    return {bridge, bridge->bus()->connectionIs(bridge->bus()->connectionCount())};
  }
  /// The endpoint of a device or a port.
  static End at(auto const& owner) { return {owner, owner->connectionIs(0)}; }

  Link(End const& a, End const& b);
  Link(Link const&) = delete;
  ~Link();

private:
  Fru::ConnectionEndpoint::Ptr ends_[2];
};

/// While one exists, /system/Kelmo is there, without any FRU.
struct StateTree {
  StateTree();
  StateTree(StateTree const&) = delete;
  ~StateTree();

  /// A FRU in /system/Kelmo/inventory, with an empty `component` and a dependent set.
  Inventory::FruBase::Ptr addFru(Kiv::Name const& name, U16 cellId, Kiv::String8 const& sliceId = "");
  /// Gives an inventory entity a dependent set of its own.
  Inventory::DependentSet::Ptr track(Kiv::Entity::Ptr const& provider);
  /// A bridge on `fru` whose bus is named after it. It has no configuration yet.
  Inventory::PciBridge::Ptr addBridge(Inventory::FruBase::Ptr const& fru, Kiv::Name const& name);
  /// The configuration of a bridge, entered in `configs`.
  Hardware::PciDeviceConfig::Ptr configure(auto const& bridge) {
    return util->doAddToPciDeviceMap(bridge->bus()->name(), bridge, bridge->address(), configs);
  }
  /// The HAM for the first page of a device's resource0.
  Fru::PciHam::Ptr hotplug(Inventory::PciDevice::Ptr const& device, bool terminateOnRemoval = false);

  Kiv::Dir::Ptr const kelmo = Kiv::globalDir()->subdirIs("system")->subdirIs("Kelmo");
  Kiv::Dir::Ptr const hardware = kelmo->subdirIs("hardware");
  Kiv::Dir::Ptr const inventory = kelmo->subdirIs("inventory");
  /// hardware/pciDeviceMap/config
  Hardware::PciDeviceConfigDir::Ptr const configs =
      add<Hardware::PciDeviceConfigDir>(hardware->subdirIs("pciDeviceMap"), "config");
  Inventory::DependentDir::Ptr const dependentSets = add<Inventory::DependentDir>(hardware, "dependent");
  Fru::FruUtil::Ptr const util = Fru::fruUtilFactory("util");
};

/// Every entity below `top` that directories lead to, every device configuration, and every link between those, by
/// their paths from `top`, sorted, each after a newline.
std::string outline(Kiv::Dir::Ptr const& top);

} // namespace Support

// What is entered in the hardware tree on behalf of the inventory.
//
// Each entry is recorded as a dependent before it is written, so a failure in between leaves nothing untracked.
#include <Fru/FruUtil.h>
#include <Fru/InvPci.h>
#include <Kiv/system/Trace.h>
#include <Kiv/tree/ActivityManagerConfig.h>

#include <cstdlib>
#include <limits>

KIV_TRACE_FACILITY("FruUtil");

namespace Fru {

using Hardware::PciDeviceConfig;
using Hardware::PciDeviceConfigDir;
using Inventory::FruBase;
using Kiv::Dir;
using Kiv::Entity;
using Kiv::required;
using Kiv::String8;

constinit Inventory::DependentDir::Ptr dependentDir_;

namespace {

constexpr char const* configPath = "pciDeviceMap/config";
/// Where the dependent sets of a tree lie, below the directory that holds its `hardware`.
constexpr char const* dependentsPath = "hardware/dependent";

String8 decimal(S32 number) { return Kiv::format("%d", number); }

[[noreturn]] void throwLacks(Entity const& entity, String8 const& what) {
  Kiv::throwInternalException(entity.fullName() + " has no " + what);
}

template <class T>
Kiv::Ptr<T> requiredAt(Entity const& from, String8 const& path) {
  auto found = from.entity<T>(path);
  if (!found) throwLacks(from, String8(T::_fwkType()->fullName()) + " at " + path);
  return found;
}

void declare(Dir& dir, String8 const& name, String8 const& typeName) {
  dir.subdirIs(name);
  dir.entryIs(name, typeName);
}

Inventory::DependentSet::Ptr dependentSetOf(Entity::Ptr const& entity, Inventory::DependentDir const& sets) {
  sets.inventoryEntityIs(entity);
  return sets.dependentSetFind();
}

// The layout of a tree records what it enters in the dependent sets of that tree, `hardware/dependent` of its root, so
// that a tree laid out elsewhere than under the system's root needs nothing there. A root that has none uses the
// system's, as every other record does.
Inventory::DependentDir::Ptr dependentsOf(Dir const& root, FruUtil& util) {
  if (auto own = root.entity<Inventory::DependentDir>(dependentsPath)) return own;
  return util.dependentDir();
}

void recordItem(Inventory::DependentDir const& sets, Entity::Ptr const& base, Entity::Ptr const& entity,
                String8 const& collName, String8 const& key) {
  if (auto const set = dependentSetOf(entity, sets)) set->doAddDependentCollectionItemAutoRepr(base, collName, key);
}

FruBase::Ptr nearestFru(Entity::Ptr entity) {
  for (; entity; entity = entity->parent()) {
    if (auto fru = Kiv::dynamicCast<FruBase>(entity)) return fru;
  }
  return nullptr;
}

FruBase::Ptr requiredFru(Entity::Ptr const& entity, char const* parameter) {
  auto fru = nearestFru(required(entity, parameter));
  if (!fru) throwLacks(*entity, "FRU above it");
  return fru;
}

U16 cellOf(FruBase const& fru) { return fru.managingCellId().value(); }

/// Where a FRU is filed: under its cell if one manages it, else under its slice.
struct Place {
  String8 group;
  /// One name, whatever it contains. It must never become part of a path.
  String8 key;
};

Place placeOf(FruBase const& fru) {
  return cellOf(fru) != 0 ? Place{"cell", decimal(cellOf(fru))} : Place{"slice", fru.sliceId()};
}

/// What the two kinds of bridge have in common.
struct Bridge {
  decltype(std::declval<Inventory::PciBridge>().pciBridgePortIterator()) ports;
  Inventory::PciBus::Ptr bus;
};

Bridge requiredBridge(Entity::Ptr const& entity, char const* role) {
  auto const partsOf = [](auto const& bridge) {
    if (!bridge.bus()) throwLacks(bridge, "bus");
    return Bridge{bridge.pciBridgePortIterator(), bridge.bus()};
  };
  if (auto const bridge = Kiv::dynamicCast<Inventory::PciBridge>(entity)) return partsOf(*bridge);
  if (auto const bridge = Kiv::dynamicCast<Inventory::StandalonePciBridge>(entity)) return partsOf(*bridge);
  Kiv::throwInternalException(required(entity, role)->fullName() + ", " + role + ", is no PCI bridge");
}

/// Null if the bridge has not been entered yet where `fru` can see it.
PciDeviceConfig::Ptr configOf(Bridge const& bridge, FruBase const& fru, Dir::Ptr const& hwDir) {
  for (auto const& [slot, configs] : pciDeviceMaps(hwDir, cellOf(fru))->pciDeviceConfigDirIterator()) {
    if (auto config = configs->pciDeviceConfig(bridge.bus->name())) return config;
  }
  return nullptr;
}

/// A cell's is made on demand, and is nobody's dependent: it serves all devices of the cell.
PciDeviceConfigDir::Ptr configDirOf(U16 cellId, Dir const& hwDir) {
  if (cellId == 0) return requiredAt<PciDeviceConfigDir>(hwDir, configPath);
  auto const map = requiredAt<Dir>(hwDir, "cell/" + decimal(cellId))->subdirIs("pciDeviceMap");
  declare(*map, "config", "Hardware::PciDeviceConfigDir");
  return requiredAt<PciDeviceConfigDir>(*map, "config");
}

/// The HAM's implementation puts its own cell in place of "%d", and reads "%%" as '%'.
String8 statusDirPattern(Dir const& kelmoRoot) {
  std::string pattern;
  for (char const byte : kelmoRoot.fullName()) pattern.append(byte == '%' ? 2 : 1, byte);
  return pattern + "/cell/%d/hardware/pciDeviceStatusDir";
}

} // namespace

// Dependents.

Inventory::DependentDir::Ptr FruUtil::dependentDir() {
  if (!dependentDir_) {
    String8 const root = Entity::singleton<Kiv::ActivityManagerConfig>()->rootName();
    dependentDir_ = requiredAt<Inventory::DependentDir>(*Kiv::globalDir(), "/" + root + "/Kelmo/" + dependentsPath);
  }
  return dependentDir_;
}

void FruUtil::doDepSetCollectionAutoRepr(Entity::Ptr const& base, Entity::Ptr const& entity, String8 collName,
                                         String8 key) {
  recordItem(*dependentDir(), base, entity, collName, key);
}

void FruUtil::doDepSetCollection(Entity::Ptr const& base, Entity::Ptr const& entity, String8 collName, String8 key) {
  if (auto const set = dependentSetOf(entity, *dependentDir())) set->doAddDependentCollectionItem(base, collName, key);
}

void FruUtil::doDepSetSingleton(Entity::Ptr const& base, Entity::Ptr const& entity, String8 attrName) {
  if (auto const set = dependentSetOf(entity, *dependentDir())) set->doAddDependentSingleton(base, attrName);
}

// A FRU's directories.

FruBase::Ptr FruUtil::fruBase(Entity::Ptr const& ent) { return nearestFru(ent); }

String8 FruUtil::fruBaseName(Entity::Ptr const& component) {
  auto const fru = requiredFru(component, "component");
  if (!fru->sliceId().empty()) return fru->sliceId();
  if (cellOf(*fru) == 0) throwLacks(*fru, "slice id and no cell");
  return "Cell" + decimal(cellOf(*fru));
}

Dir::Ptr FruUtil::baseHardwareDir(Dir::Ptr const& kelmoRoot, Entity::Ptr const& component) {
  Place const place = placeOf(*requiredFru(component, "component"));
  auto const group = required(kelmoRoot, "kelmoRoot")->entity<Dir>("hardware/" + place.group);
  return group ? Kiv::dynamicCast<Dir>(group->entityPtr(place.key)) : nullptr;
}

Entity::Ptr FruUtil::newStyleHardwareDir(Dir::Ptr const& root, String8 type, Entity::Ptr const& component) {
  Place const place = placeOf(*requiredFru(component, "component"));
  auto const group = required(root, "root")->subdirIs(place.group);
  recordItem(*dependentsOf(*root, *this), group, component, "entityPtr", place.key);
  declare(*group, place.key, type);
  return group->entityRef(place.key);
}

void FruUtil::createAndConfigureSlice(Dir::Ptr const& kelmoRoot, FruBase::Ptr const& fruBase, String8 sliceId) {
  auto const slices = requiredAt<Dir>(*required(kelmoRoot, "kelmoRoot"), "hardware/slice");
  recordItem(*dependentsOf(*kelmoRoot, *this), slices, fruBase, "entry", sliceId);
  declare(*slices, sliceId, "Kiv::Dir");
}

void FruUtil::createAndConfigureCell(Dir::Ptr const& kelmoRoot, FruBase::Ptr const& fruBase, U32 cellId) {
  auto const cells = requiredAt<Dir>(*required(kelmoRoot, "kelmoRoot"), "hardware/cell");
  auto const newStyleCells = requiredAt<Dir>(*kelmoRoot, "cell");
  String8 const key = decimal(cellId);
  auto const sets = dependentsOf(*kelmoRoot, *this);
  recordItem(*sets, cells, fruBase, "entry", key);
  declare(*cells, key, "Kiv::Dir");
  recordItem(*sets, newStyleCells, fruBase, "entityPtr", key);
}

// The PCI topology.

PciDeviceMap::Ptr pciDeviceMaps(Dir::Ptr const& hwDir, U32 cellId) {
  KIV_TRACE(0, "pciDeviceMaps");
  auto map = pciDeviceMapFactory("");
  U8 slot = 0;
  map->pciDeviceConfigDirIs(slot, requiredAt<PciDeviceConfigDir>(*required(hwDir, "hwDir"), configPath));

  for (auto const& [name, cell] : requiredAt<Dir>(*hwDir, "cell")->entityPtrIterator()) {
    bool const isSelected = cellId == 0 || cellId == static_cast<U32>(std::strtol(name.c_str(), nullptr, 10));
    if (!isSelected || !cell->entity<Dir>("pciDeviceMap")) continue;
    if (slot == std::numeric_limits<U8>::max())
      Kiv::throwRangeException("a PCI device map has no slot for a 256th cell");
    map->pciDeviceConfigDirIs(++slot, requiredAt<PciDeviceConfigDir>(*cell, configPath));
  }
  return map;
}

PciDeviceConfig::Ptr FruUtil::doAddToPciDeviceMap(String8 name, Entity::Ptr const& inv,
                                                  Inventory::PciAddress const& address,
                                                  PciDeviceConfigDir::Ptr const& pciDir) {
  KIV_TRACE(0, "addToPciDeviceMap");
  if (auto existing = required(pciDir, "pciDir")->pciDeviceConfig(name)) return existing;

  doDepSetCollectionAutoRepr(pciDir, inv, "pciDeviceConfig", name);
  PciDeviceConfig::Ptr config = pciDir->pciDeviceConfigIs(name);
  config->deviceIs(address.slot());
  config->functionIs(address.function());
  return config;
}

PciDeviceConfig::Ptr FruUtil::doAddPciDeviceToTopology(PciDeviceConfig::Ptr const& device, Entity::Ptr const& invDevice,
                                                       ConnectionEndpoint::Ptr const& endpoint, Dir::Ptr const& hwDir) {
  KIV_TRACE(0, "addPciDeviceToTopology");
  required(device, "device");
  Bridge const above = requiredBridge(required(endpoint, "endpoint")->otherEndConnectedTo(), "the endpoint's far end");
  auto upstream = configOf(above, *requiredFru(invDevice, "invDevice"), hwDir);
  if (!upstream) return nullptr;

  doDepSetCollectionAutoRepr(upstream, invDevice, "childBus", device->name());
  upstream->childBusIs(device);
  return upstream;
}

void FruUtil::doAddPciBusToTopology(PciDeviceConfig::Ptr const& device, Entity::Ptr const& invDevice,
                                    Dir::Ptr const& hwDir) {
  KIV_TRACE(0, "addPciBusToTopology");
  required(device, "device");
  required(hwDir, "hwDir");
  Bridge const bridge = requiredBridge(invDevice, "invDevice");
  auto const fru = requiredFru(invDevice, "invDevice");

  for (auto const& [id, port] : bridge.ports) {
    auto const endpoint = port->connection();
    auto const above = endpoint ? endpoint->otherEndConnectedTo() : nullptr;
    auto const upstream = above ? doAddPciDeviceToTopology(device, port, endpoint, hwDir) : nullptr;
    if (!upstream) continue;
    doDepSetCollectionAutoRepr(device, above, "upstreamBus", decimal(id));
    device->upstreamBusIs(id, upstream);
  }

  for (auto const& [id, endpoint] : bridge.bus->connectionIterator()) {
    auto const port = Kiv::dynamicCast<Inventory::PciBridgePort>(endpoint->otherEndConnectedTo());
    if (!port || !endpoint->otherEndpoint()) continue;
    auto const downstream = configOf(requiredBridge(port->parent(), "the far port's parent"), *fru, hwDir);
    if (!downstream) continue;
    doDepSetCollectionAutoRepr(device, invDevice, "childBus", downstream->name());
    device->childBusIs(downstream);
    doDepSetCollectionAutoRepr(downstream, invDevice, "upstreamBus", decimal(port->id()));
    downstream->upstreamBusIs(port->id(), device);
  }
}

PciHam::Ptr FruUtil::pciHotplugHam(Entity::Ptr const& inv, Inventory::PciAddress const& address, Inventory::PciId pciId,
                                   ConnectionEndpoint::Ptr const& connection, Dir::Ptr const& kelmoRoot, U32 offset,
                                   U32 size, String8 filename, bool terminateOnRemoval) {
  Kiv::Name const name = required(inv, "inv")->name();
  Kiv::Name deviceName;
  String8 statusDirName;
  if (address.bus() == Inventory::PciBusNumber::undefined()) {
    U16 const cellId = cellOf(*requiredFru(inv, "inv"));
    auto const hwDir = requiredAt<Dir>(*required(kelmoRoot, "kelmoRoot"), "hardware");
    auto const configs = configDirOf(cellId, *hwDir);
    required(required(connection, "connection")->otherEndConnectedTo(), "the connection's far end");

    auto const config = doAddToPciDeviceMap(name, inv, address, configs);
    config->cellIdIs(static_cast<U8>(cellId));
    doAddPciDeviceToTopology(config, inv, connection, hwDir);
    deviceName = config->name();
    statusDirName = statusDirPattern(*kelmoRoot);
  }
  return Kiv::make<PciHam>(name, offset, size, filename, deviceName, statusDirName, address, pciId, terminateOnRemoval);
}

} // namespace Fru

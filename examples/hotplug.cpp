// An agent for a line card: it describes the card, reaches a register of the card's device, and cleans up when the
// card is pulled.
//
//   g++ -std=c++20 hotplug.cpp $(pkg-config --cflags --libs fru)

#include <Fru/FruUtil.h>
#include <Fru/InvPci.h>

#include <cstdlib>
#include <iostream>

namespace {

/// Makes an entity and gives it to a directory.
template <class T>
Kiv::Ptr<T> add(Kiv::Dir::Ptr const& dir, Kiv::Name const& name) {
  auto entity = Kiv::make<T>(name);
  dir->entityPtrIs(entity);
  return entity;
}

/// Prints directories, the device configurations in them, and the devices below each of those.
void print(Kiv::Entity::Ptr const& entity, std::string const& indent = "  ") {
  std::cout << indent << entity->name() << '\n';
  if (auto const dir = Kiv::dynamicCast<Kiv::Dir>(entity)) {
    for (auto const& [name, member] : dir->entityPtrIterator()) print(member, indent + "  ");
  } else if (auto const configs = Kiv::dynamicCast<Hardware::PciDeviceConfigDir>(entity)) {
    for (auto const& [name, config] : configs->pciDeviceConfigIterator()) print(config, indent + "  ");
  } else if (auto const config = Kiv::dynamicCast<Hardware::PciDeviceConfig>(entity)) {
    for (auto const& [name, child] : config->childBusIterator()) std::cout << indent << "  -> " << name << '\n';
  }
}

} // namespace

int main() {
  // No hardware is touched: registers keep what is written to them.
  setenv("SIMULATION_VMID", "demo", /*replace=*/1);

  // The state tree. On a switch, the state database provides it.
  auto const kelmo = Kiv::globalDir()->subdirIs("system")->subdirIs("Kelmo");
  auto const hardware = kelmo->subdirIs("hardware");
  auto const configs = add<Hardware::PciDeviceConfigDir>(hardware->subdirIs("pciDeviceMap"), "config");
  auto const dependentSets = add<Inventory::DependentDir>(hardware, "dependent");
  hardware->subdirIs("cell");
  kelmo->subdirIs("cell");
  std::cout << "The slot is empty:\n";
  print(hardware);

  // A line card, managed by cell 3, with a device behind a bridge.
  auto const card = Kiv::make<Inventory::FruBase>("Linecard3");
  card->managingCellIdIs(3);
  auto const parts = card->componentIs("parts", nullptr);
  auto const bridge = add<Inventory::PciBridge>(parts, "bridge");
  auto const asic = add<Inventory::PciDevice>(parts, "asic");
  asic->addressIs({0, Inventory::PciBusNumber::undefined(), 0, 0});
  asic->pciIdIs({0x1234, 0x11e8});

  // The device's endpoint leads to one on the bridge's bus.
  auto const bridgeEnd = bridge->busIs("cardBus")->connectionIs(0);
  auto const asicEnd = asic->connectionIs(0);
  bridgeEnd->associatedEntityIs(bridge);
  asicEnd->otherEndpointIs(bridgeEnd);

  // From here on, whatever is made for the card or its parts is recorded in this set.
  auto const dependents = dependentSets->dependentSetIs(dependentSets->nextKey());
  dependents->providerIs(card);
  dependentSets->dependentSetMapIs(card, dependents);

  // Enter the card in the hardware tree, and get the device's hardware access method (HAM).
  auto const util = Fru::fruUtilFactory("util");
  util->createAndConfigureCell(kelmo, card, 3);
  util->doAddToPciDeviceMap(bridge->bus()->name(), bridge, bridge->address(), configs);
  auto const ham = util->pciHotplugHam(asic, asic->address(), asic->pciId(), asicEnd, kelmo, /*offset=*/0,
                                       /*size=*/4096, "resource0", /*terminateOnRemoval=*/false);
  std::cout << "\nThe card is in:\n";
  print(hardware);

  U32 value = 0;
  ham->hamImpl()->doWrite(0x10, 0xc0ffee);
  ham->hamImpl()->doRead(0x10, &value);
  std::cout << "\nRegister 0x10 of " << ham->name() << " reads " << Kiv::format("%#x", value) << ".\n";

  // The card is pulled. An endpoint keeps what it belongs to alive, so it has to let go.
  dependents->doDelete();
  bridgeEnd->associatedEntityIs(nullptr);
  std::cout << "\nThe card is pulled:\n";
  print(hardware);
}

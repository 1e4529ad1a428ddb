// Setting the state tree up, taking it down, and writing it out.
#include <tests/support/StateTree.h>

#include <set>

namespace Support {

// Each endpoint learns its owner before either learns of the other, so both ends are already owned
// when they are joined.
Link::Link(End const& a, End const& b) : ends_{a.endpoint, b.endpoint} {
  a.endpoint->associatedEntityIs(a.owner);
  b.endpoint->associatedEntityIs(b.owner);
  a.endpoint->otherEndpointIs(b.endpoint);
  b.endpoint->otherEndpointIs(a.endpoint);
}

Link::~Link() {
  // `ends_` holds its own references, so both endpoints survive these loops even when clearing an
  // owner drops the last other reference.
  for (auto const& end : ends_) end->associatedEntityIs(nullptr);
  for (auto const& end : ends_) end->otherEndpointIs(nullptr);
}

StateTree::StateTree() {
  // The member initializers have already made the directories that the members name, in order of
  // declaration. Only those without a member are left to add.
  hardware->subdirIs("cell");
  hardware->subdirIs("slice");
  kelmo->subdirIs("cell");
}

// Configurations that are linked both ways keep each other alive.
StateTree::~StateTree() {
  // Cutting the child links is enough to break each cycle, and it must come while `configs` can
  // still be walked.
  for (auto const& [name, config] : configs->pciDeviceConfigIterator()) config->childBusDelAll();
  // This only unhooks the tree from the global directory. The members still hold their parts until
  // they are destroyed, after this body.
  Kiv::globalDir()->entityPtrDel("system");
  Fru::dependentDir_ = nullptr;
}

Inventory::FruBase::Ptr StateTree::addFru(Kiv::Name const& name, U16 cellId, Kiv::String8 const& sliceId) {
  auto fru = add<Inventory::FruBase>(inventory, name);
  fru->managingCellIdIs(cellId);
  fru->sliceIdIs(sliceId);
  fru->componentIs("component", nullptr);
  track(fru);
  return fru;
}

Inventory::DependentSet::Ptr StateTree::track(Kiv::Entity::Ptr const& provider) {
  // The set is entered twice: under a fresh key here, and under its provider below.
  auto set = dependentSets->dependentSetIs(dependentSets->nextKey());
  set->providerIs(provider);
  dependentSets->dependentSetMapIs(provider, set);
  return set;
}

Inventory::PciBridge::Ptr StateTree::addBridge(Inventory::FruBase::Ptr const& fru, Kiv::Name const& name) {
  auto bridge = add<Inventory::PciBridge>(fru->component(), name);
  bridge->busIs(name + "Bus");
  return bridge;
}

Fru::PciHam::Ptr StateTree::hotplug(Inventory::PciDevice::Ptr const& device, bool terminateOnRemoval) {
  return util->pciHotplugHam(device, hotplugAddress(), device->pciId(), device->connection(), kelmo, 0, 4096,
                             "resource0", terminateOnRemoval);
}

namespace {

// `path` is empty or ends in a slash. The recursion has no guard against cycles, so a directory
// must not lead back to itself.
void collect(Kiv::Entity::Ptr const& entity, Kiv::String8 const& path, std::set<Kiv::String8>& lines) {
  if (auto const dir = Kiv::dynamicCast<Kiv::Dir>(entity)) {
    for (auto const& [name, member] : dir->entityPtrIterator()) {
      lines.insert(path + name);
      collect(member, path + name + "/", lines);
    }
  } else if (auto const configs = Kiv::dynamicCast<Hardware::PciDeviceConfigDir>(entity)) {
    for (auto const& [name, config] : configs->pciDeviceConfigIterator()) {
      Kiv::String8 const device = path + name;
      lines.insert(device);
      // A child appears only as a link of its parent: bridge `a` with child key `b` gives "a has
      // child b".
      for (auto const& [key, child] : config->childBusIterator()) lines.insert(device + " has child " + key);
      for (auto const& [port, above] : config->upstreamBusIterator()) {
        lines.insert(device + Kiv::format(" port %d leads to ", port) + above->name());
      }
    }
  }
}

} // namespace

std::string outline(Kiv::Dir::Ptr const& top) {
  // The set sorts the lines and merges equal ones, so the text does not depend on the order of
  // iteration. `top` itself gets no line, and an empty directory gives an empty string.
  std::set<Kiv::String8> lines;
  collect(top, "", lines);
  std::string text;
  for (auto const& line : lines) text.append("\n").append(line);
  return text;
}

} // namespace Support

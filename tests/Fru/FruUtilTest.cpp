// What the utilities enter in the hardware tree, whose dependent each entry becomes, and what they refuse.
#include <Kiv/Kiv.h>
#include <tests/support/Capture.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/StateTree.h>

namespace {

using Hardware::PciDeviceConfig;
using Hardware::PciDeviceConfigDir;
using Kiv::Dir;
using Kiv::InternalException;
using Support::add;
using Support::hotplugAddress;
using Support::Link;
using Support::outline;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Fixture whose tree, factories and helpers come from Support::StateTree. The aliases further down
// give it other names, so that its tests are grouped into suites of their own, each test on a
// fresh fixture.
struct Tree : testing::Test, Support::StateTree {
  /// What is recorded for `provider`, oldest first, by its path in the state tree.
  std::vector<std::string> recorded(Kiv::Entity::Ptr const& provider) {
    std::vector<std::string> paths;
    for (auto const& [index, record] : dependentSets->dependentSetMap(provider)->dependentIterator()) {
      // The cut is the root's full name and the slash after it: "/system/Kelmo/hardware/parentDir"
      // less 13 + 1 characters is "hardware/parentDir". That holds just for records below kelmo;
      // for other trees recordedIn keeps the names whole.
      paths.push_back(record->name().stdString().substr(kelmo->fullName().size() + 1));
    }
    return paths;
  }

  // The set is looked up under exactly this provider, with no search upwards, so the provider must
  // have one of its own.
  void deleteDependents(Kiv::Entity::Ptr const& provider) { dependentSets->dependentSetMap(provider)->doDelete(); }

  // The cell is given as a name and not as a number, so that tests can lay out "02" or "spare" as
  // well. hardware/cell itself must exist already.
  PciDeviceConfigDir::Ptr addCellConfigs(Kiv::Name const& cell) {
    return add<PciDeviceConfigDir>(hardware->subdir("cell")->subdirIs(cell)->subdirIs("pciDeviceMap"), "config");
  }
};

using Layout = Tree;

// An FRU counts as its own nearest one, and the search passes through components and buses: the
// bridge's bus leads to outer, while what hangs below inner stops at inner. Where nothing is found
// the answer is null, not an exception.
TEST_F(Layout, FindsTheNearestFru) {
  auto const outer = addFru("outer", 1);
  auto const inner = add<Inventory::FruBase>(outer->component(), "inner");
  EXPECT_EQ(util->fruBase(outer), outer);
  EXPECT_EQ(util->fruBase(addBridge(outer, "bridge")->bus()), outer);
  EXPECT_EQ(util->fruBase(inner->componentIs("component", nullptr)), inner);
  EXPECT_FALSE(util->fruBase(inventory));
  EXPECT_FALSE(util->fruBase(nullptr));
}

// Cell 0 stands for no cell. With cell 3 and slice L1 both set, the directory is cell/3 but the
// name is L1; with cell 0 the directory falls back to slice/L1; with cell 2 and no slice the name
// is made up as Cell2.
TEST_F(Layout, DirectoriesPreferTheCellButTheNamePrefersTheSlice) {
  struct {
    U16 cell;
    char const *slice, *name, *place;
  } const cases[] = {{3, "L1", "L1", "cell/3"}, {0, "L1", "L1", "slice/L1"}, {2, "", "Cell2", "cell/2"}};

  for (auto const& [cell, slice, name, place] : cases) {
    SCOPED_TRACE(place);
    auto const fru = addFru(place, cell, slice);
    auto const part = fru->component();
    EXPECT_EQ(util->fruBaseName(part), name);
    // A place that is not laid out yet is answered with null, whereas a missing FRU or root
    // raises.
    EXPECT_FALSE(util->baseHardwareDir(kelmo, part));

    cell != 0 ? util->createAndConfigureCell(kelmo, fru, cell) : util->createAndConfigureSlice(kelmo, fru, slice);
    ASSERT_TRUE(hardware->entity<Dir>(place));
    EXPECT_EQ(util->baseHardwareDir(kelmo, part), hardware->entity(place));
    // Configuring makes the directory under hardware alone; its counterpart directly under the
    // root appears with newStyleHardwareDir.
    EXPECT_FALSE(kelmo->entity(place));

    auto const made = util->newStyleHardwareDir(kelmo, "Fru::HamDir", part);
    EXPECT_TRUE(Kiv::dynamicCast<Fru::HamDir>(made));
    EXPECT_EQ(made, kelmo->entity(place));
    // Asking again must return the same directory, since a replacement would drop what others have
    // entered in it.
    EXPECT_EQ(util->newStyleHardwareDir(kelmo, "Fru::HamDir", part), made);

    // One deletion has to clear both trees, so the directory that newStyleHardwareDir made must be
    // on record with the FRU too.
    deleteDependents(fru);
    EXPECT_FALSE(hardware->entity(place));
    EXPECT_FALSE(kelmo->entity(place));
  }
}

// The card is managed by cell 5 but configured for cell 1, and both records name 1: the argument
// decides, not the card. The second record is there before newStyleHardwareDir has made that
// directory, whereas a slice gets its second record from newStyleHardwareDir.
TEST_F(Layout, CellRecordsBothOfItsEntries) {
  auto const fru = addFru("card", 5);
  util->createAndConfigureCell(kelmo, fru, 1);
  EXPECT_THAT(recorded(fru), ElementsAre("hardware/cell/entry/'1'", "cell/entityPtr/'1'"));
}

TEST_F(Layout, SliceIdIsOneName) {
  // Gives the id "L1/inner" a real directory to hit if it were followed as a path; without it the
  // lookup would come back null either way.
  hardware->subdir("slice")->subdirIs("L1")->subdirIs("inner");
  for (char const* id : {"L1/inner", "..", "../cell", "L1/", "/system", "", R"(\x4c1)", "subdir[L1]"}) {
    EXPECT_FALSE(util->baseHardwareDir(kelmo, addFru("card", 0, id))) << id;
  }

  std::string const before = outline(hardware);
  auto const fru = addFru("card", 0, "L1/inner");
  util->createAndConfigureSlice(kelmo, fru, fru->sliceId());
  // The id with a slash becomes a single entry directly below slice, not a child of the existing
  // L1.
  EXPECT_EQ(util->baseHardwareDir(kelmo, fru)->parent(), hardware->subdir("slice"));
  deleteDependents(fru);
  // Taking the entry back must leave the real L1 and its inner directory standing.
  EXPECT_EQ(outline(hardware), before);
}

TEST_F(Layout, SaysWhatIsMissingAndWritesNothing) {
  auto const fru = addFru("card", 0);
  // With these two directories gone, calls whose arguments are in order get as far as the layout
  // and fail there.
  hardware->subdirDel("slice");
  kelmo->subdirDel("cell");
  std::string const before = outline(kelmo);

  EXPECT_RAISES(util->fruBaseName(nullptr), InternalException, "component is missing");
  EXPECT_RAISES(util->fruBaseName(fru), InternalException, "card has no slice id and no cell");
  EXPECT_RAISES(util->baseHardwareDir(kelmo, inventory), InternalException, "inventory has no FRU above it");
  EXPECT_RAISES(util->baseHardwareDir(nullptr, fru), InternalException, "kelmoRoot is missing");
  EXPECT_RAISES(util->newStyleHardwareDir(kelmo, "Kiv::Dir", inventory), InternalException, "no FRU above it");
  EXPECT_RAISES(util->newStyleHardwareDir(nullptr, "Kiv::Dir", fru), InternalException, "root is missing");
  EXPECT_RAISES(util->createAndConfigureSlice(nullptr, fru, "L1"), InternalException, "kelmoRoot is missing");
  EXPECT_RAISES(util->createAndConfigureSlice(kelmo, fru, "L1"), InternalException, "no Kiv::Dir at hardware/slice");
  EXPECT_RAISES(util->createAndConfigureCell(nullptr, fru, 1), InternalException, "kelmoRoot is missing");
  EXPECT_RAISES(util->createAndConfigureCell(inventory, fru, 1), InternalException, "no Kiv::Dir at hardware/cell");
  // Here hardware/cell is still present and just the root's own cell directory is gone. Both have
  // to be checked before the first write, or the failed call would leave an entry under hardware,
  // which the outline below would show.
  EXPECT_RAISES(util->createAndConfigureCell(kelmo, fru, 1), InternalException, "Kelmo has no Kiv::Dir at cell");
  EXPECT_RAISES(util->doDepSetSingleton(nullptr, fru, "bus"), InternalException, "is missing");
  EXPECT_EQ(outline(kelmo), before);
  EXPECT_THAT(recorded(fru), IsEmpty());
}

/// The full names of what `set` records, oldest first.
std::vector<std::string> recordedIn(Inventory::DependentSet const& set) {
  // Names stay whole here, unlike in Tree::recorded, because the trees concerned do not lie below
  // the fixture's root.
  std::vector<std::string> names;
  for (auto const& [index, record] : set.dependentIterator()) names.push_back(record->name().stdString());
  return names;
}

// A tree laid out elsewhere than under the system's root records in its own dependent sets, and needs nothing of the
// system's tree; one that has no sets of its own records in the system's.
TEST(ATreeElsewhere, RecordsInItsOwnDependentSets) {
  auto const root = Kiv::globalDir()->subdirIs("lab")->subdirIs("Kelmo");
  auto const hardware = root->subdirIs("hardware");
  hardware->subdirIs("cell");
  hardware->subdirIs("slice");
  root->subdirIs("cell");
  // The sets are found by their place, hardware/dependent below the root that is passed in.
  auto const sets = add<Inventory::DependentDir>(hardware, "dependent");
  auto const fru = add<Inventory::FruBase>(root->subdirIs("inventory"), "card");
  fru->managingCellIdIs(1);
  auto const set = sets->dependentSetIs(sets->nextKey());
  set->providerIs(fru);
  // Entering the set under a key is not enough: lookups go from provider to set through this map,
  // so without this line the card's records would not find it.
  sets->dependentSetMapIs(fru, set);

  auto const util = Fru::fruUtilFactory("util");
  util->createAndConfigureCell(root, fru, 1);
  util->createAndConfigureSlice(root, fru, "L1");
  // The card is managed by cell 1, so this makes cell/1, which createAndConfigureCell has already
  // put on record. That is why three records are expected and not four.
  util->newStyleHardwareDir(root, "Kiv::Dir", fru);
  EXPECT_THAT(recordedIn(*set),
              UnorderedElementsAre("/lab/Kelmo/hardware/cell/entry/'1'", "/lab/Kelmo/cell/entityPtr/'1'",
                                   "/lab/Kelmo/hardware/slice/entry/'L1'"));
  // Shows that no step above made or needed the system's tree.
  EXPECT_FALSE(Kiv::entity("/system"));
  set->doDelete();
  // What was laid out by hand stays, the sets' directory included; cell/1 and slice/L1 are gone
  // from both places.
  EXPECT_EQ(outline(root),
            "\ncell\nhardware\nhardware/cell\nhardware/dependent\nhardware/slice\ninventory\ninventory/card");
  Kiv::globalDir()->entityPtrDel("lab");
  // This variable outlives the test, and there is no fixture here to reset it; a directory left in
  // it could be served to a later test.
  Fru::dependentDir_ = nullptr;
}

// This root has no hardware/dependent, so the search falls back to the sets of the fixture's tree,
// where the card has its set. The records still name the entries by their full path under /lab.
TEST_F(Layout, ATreeElsewhereWithoutSetsOfItsOwnRecordsInTheSystems) {
  auto const root = Kiv::globalDir()->subdirIs("lab")->subdirIs("Kelmo");
  root->subdirIs("hardware")->subdirIs("cell");
  root->subdirIs("cell");
  auto const fru = addFru("card", 1);
  util->createAndConfigureCell(root, fru, 1);
  EXPECT_THAT(recordedIn(*dependentSets->dependentSetMap(fru)),
              ElementsAre("/lab/Kelmo/hardware/cell/entry/'1'", "/lab/Kelmo/cell/entityPtr/'1'"));
  // The tree hangs in the global directory and not below the fixture's root, so it is removed by
  // hand.
  Kiv::globalDir()->entityPtrDel("lab");
}

using Dependents = Tree;

// The bridge has no set at first, so its two entries go up to the card's. Once it is tracked it
// has its own, which is then nearest for its bus too. The inventory has no set at or above it:
// that entry is recorded nowhere, and nothing is raised.
TEST_F(Dependents, GoToTheNearestSetOrNowhere) {
  auto const fru = addFru("card", 1);
  auto const bridge = addBridge(fru, "bridge");
  // The two calls differ in how the key is written into the record: this one quotes it, giving
  // '3', and the next takes it as it is given, 3.
  util->doDepSetCollectionAutoRepr(hardware, bridge, "subdir", "3");
  util->doDepSetCollection(hardware, bridge, "subdir", "3");
  track(bridge);
  util->doDepSetSingleton(hardware, bridge->bus(), "parentDir");
  util->doDepSetSingleton(hardware, inventory, "globalDir");

  EXPECT_THAT(recorded(fru), ElementsAre("hardware/subdir/'3'", "hardware/subdir/3"));
  EXPECT_THAT(recorded(bridge), ElementsAre("hardware/parentDir"));
  EXPECT_FALSE(dependentSets->inventoryEntity());
}

TEST_F(Dependents, DirectoryIsSoughtUnderTheRootNameUntilItIsFound) {
  auto const process = Kiv::Entity::singleton<Kiv::ActivityManagerConfig>();
  // A failed search must not be remembered, or the lookup after the name is set back would fail as
  // well.
  process->rootNameIs("other");
  EXPECT_RAISES(util->dependentDir(), InternalException, "Inventory::DependentDir at /other/Kelmo/hardware/dependent");
  process->rootNameIs("system");
  EXPECT_EQ(util->dependentDir(), dependentSets);
  // Once found, the directory is kept for the whole process: even another utility object still
  // gets it after it has left the tree.
  hardware->entityPtrDel("dependent");
  EXPECT_EQ(Fru::fruUtilFactory("another")->dependentDir(), dependentSets);
}

struct DeviceMaps : Tree {
  std::vector<PciDeviceConfigDir::Ptr> slots(U32 cellId) {
    std::vector<PciDeviceConfigDir::Ptr> dirs;
    // Cell id 0 selects every cell; another id selects that cell alone.
    for (auto const& [slot, dir] : Fru::pciDeviceMaps(hardware, cellId)->pciDeviceConfigDirIterator()) {
      // Slots must be filled from 0 without gaps, so each slot number equals the count of
      // directories gathered before it.
      EXPECT_EQ(slot, dirs.size());
      dirs.push_back(dir);
    }
    return dirs;
  }
};

// Names are compared as numbers, so "02" is cell 2, while "spare" is no number and turns up only
// when all cells are wanted. Cell 3 has no pciDeviceMap and cell 7 does not exist; both are passed
// over without an error, leaving the system's directory alone.
TEST_F(DeviceMaps, HoldTheSystemsDirectoryThenThoseOfTheSelectedCells) {
  auto const one = addCellConfigs("1"), two = addCellConfigs("02"), spare = addCellConfigs("spare");
  hardware->subdir("cell")->subdirIs("3");
  EXPECT_THAT(slots(0), UnorderedElementsAre(configs, one, two, spare));
  EXPECT_THAT(slots(2), ElementsAre(configs, two));
  EXPECT_THAT(slots(3), ElementsAre(configs));
  EXPECT_THAT(slots(7), ElementsAre(configs));
}

// Slots are numbered by a U8, 0 to 255: one for the system's directory and 255 for cells. The
// limit is on how many cells are gathered, not on their ids, so cell 256 taken alone still fits
// and gives two slots.
TEST_F(DeviceMaps, HaveRoomFor255Cells) {
  for (int cell = 1; cell <= 255; ++cell) addCellConfigs(std::to_string(cell));
  EXPECT_EQ(slots(0).size(), 256U);
  EXPECT_EQ(slots(0).front(), configs);
  addCellConfigs("256");
  EXPECT_RAISES(slots(0), Kiv::RangeException, "256th cell");
  EXPECT_EQ(slots(256).size(), 2U);
}

// Reading a slot by reflection is not free of effect: slot 200 of a map that holds something makes
// its count 201, although the value read is null. An empty map stays at 0.
TEST_F(DeviceMaps, GrowToTheSlotThatReflectionReadsUnlessTheyAreEmpty) {
  auto const slotsAfterReading = [](Fru::PciDeviceMap::Ptr const& map, U8 slot) {
    EXPECT_FALSE(Kiv::box(map)->get("pciDeviceConfigDir", slot));
    return map->pciDeviceConfigDirCount();
  };
  EXPECT_EQ(slotsAfterReading(Fru::pciDeviceMaps(hardware, 0), 200), 201U);
  EXPECT_EQ(slotsAfterReading(Fru::pciDeviceMapFactory("empty"), 200), 0U);
}

// The slots are left sparse on purpose, to show that the mirror keeps the positions and does not
// close the gaps.
TEST_F(DeviceMaps, MirrorFollowsSlotsThatAreFilledAndCleared) {
  Support::MirroredPair pair;
  auto const map = Fru::pciDeviceMapFactory("map");
  for (U8 const slot : {0, 3, 7}) {
    map->pciDeviceConfigDirIs(slot, add<PciDeviceConfigDir>(map, Kiv::format("configs%u", slot)));
  }
  auto const mirror = pair.mirror(map);
  auto const mirrored = [&](U8 slot) {
    return mirror->pciDeviceConfigDir(slot) ? mirror->pciDeviceConfigDir(slot)->name() : "";
  };
  EXPECT_EQ(std::tuple(mirrored(0), mirrored(3), mirrored(7)), std::tuple("configs0", "configs3", "configs7"));

  map->pciDeviceConfigDirDel(3);
  // Slot 7 now holds the same directory as slot 0, so one entity stands in two slots and both must
  // arrive.
  map->pciDeviceConfigDirIs(7, map->pciDeviceConfigDir(0));
  // Changes reach the mirror only when the pair has settled; reading before that could still show
  // the old slots.
  pair.settle();
  EXPECT_EQ(std::tuple(mirrored(0), mirrored(3), mirrored(7)), std::tuple("configs0", "", "configs0"));
}

TEST_F(DeviceMaps, SayWhatIsMissing) {
  // Something is at the expected place, but it is a plain directory of the wrong type. That
  // raises, unlike a cell with no pciDeviceMap at all, which is passed over.
  hardware->subdir("cell")->subdirIs("1")->subdirIs("pciDeviceMap")->subdirIs("config");
  EXPECT_RAISES(slots(1), InternalException, "cell/1 has no Hardware::PciDeviceConfigDir at pciDeviceMap/config");
  hardware->subdirDel("cell");
  EXPECT_RAISES(slots(1), InternalException, "hardware has no Kiv::Dir at cell");
  EXPECT_RAISES(Fru::pciDeviceMaps(kelmo, 0), InternalException, "Kelmo has no Hardware::PciDeviceConfigDir at");
  EXPECT_RAISES(Fru::pciDeviceMaps(nullptr, 0), InternalException, "hwDir is missing");
  EXPECT_RAISES(util->doAddToPciDeviceMap("asic", nullptr, {}, nullptr), InternalException, "pciDir is missing");
}

/// Two bridges on cards of their own; port 12 of the lower one leads to the upper one's bus.
struct Topology : Tree {
  // The members declared below are initialised before this body runs. Ports 1 and 2 lead nowhere,
  // port 1 having no connection and port 2 one without a far end, so the tests also show that such
  // ports are skipped.
  Topology() {
    lower->busIs("lowerBus");
    lower->pciBridgePortIs(1, 3, 4, 0, 0, 0);
    lower->pciBridgePortIs(2, 3, 4, 0, 0, 0)->connectionIs(0);
    // Each gets a set of its own, below that of its card, so that the tests can tell whose
    // dependent an entry becomes.
    for (auto const& provider : std::initializer_list<Kiv::Entity::Ptr>{upper, lower, port}) track(provider);
  }

  // The entry has to exist before it can be linked, as the topology call takes it as an argument.
  PciDeviceConfig::Ptr enter(auto const& bridge) {
    auto config = configure(bridge);
    util->doAddPciBusToTopology(config, bridge, hardware);
    return config;
  }

  std::string links() { return outline(hardware->subdir("pciDeviceMap")); }

  Inventory::PciBridge::Ptr const upper = addBridge(addFru("supervisor", 1), "upper");
  Inventory::StandalonePciBridge::Ptr const lower =
      add<Inventory::StandalonePciBridge>(addFru("card", 1)->component(), "lower", 3U);
  Inventory::PciBridgePort::Ptr const port = lower->pciBridgePortIs(12, 3, 4, 0, 0, 0);
  // Declared after upper and port because it is initialised from both; members are initialised in
  // the order of declaration.
  Link const link{Link::below(upper), Link::at(port)};

  // A finished link shows from both sides: the upper entry lists the lower one as a child by bus
  // name, and the lower one names the upper by port number.
  static constexpr char linked[] = R"(
config
config/lowerBus
config/lowerBus port 12 leads to upperBus
config/upperBus
config/upperBus has child lowerBus)";
  static constexpr char upperEntry[] = "hardware/pciDeviceMap/config/pciDeviceConfig/'upperBus'";
  static constexpr char childEntry[] = "hardware/pciDeviceMap/config/upperBus/childBus/'lowerBus'";
  static constexpr char upstreamEntry[] = "hardware/pciDeviceMap/config/lowerBus/upstreamBus/'12'";
};

// Entering upper first links nothing, since lower has no entry yet. When lower follows, its way up
// is recorded with upper and its place among upper's children with the port, so losing either end
// undoes the half that rests on it.
TEST_F(Topology, LowerBridgeLinksItselfIfItComesSecond) {
  enter(upper);
  enter(lower);
  EXPECT_EQ(links(), linked);
  EXPECT_THAT(recorded(upper), ElementsAre(upperEntry, upstreamEntry));
  EXPECT_THAT(recorded(port), ElementsAre(childEntry));
}

// When the upper bridge makes the link it records both halves with itself, and the port gets none.
// The links are the same as in the other order; their owners are not.
TEST_F(Topology, UpperBridgeLinksBothIfItComesSecond) {
  enter(lower);
  enter(upper);
  EXPECT_EQ(links(), linked);
  EXPECT_THAT(recorded(upper), ElementsAre(upperEntry, childEntry, upstreamEntry));
  EXPECT_THAT(recorded(port), IsEmpty());
}

TEST_F(Topology, DeletingTheDependentsUnlinksConfigurationsThatStay) {
  // Made directly in the directory, so no set has these two entries on record; deleting dependents
  // can then remove no more than the links.
  auto const lowerConfig = configs->pciDeviceConfigIs("lowerBus"), upperConfig = configs->pciDeviceConfigIs("upperBus");
  std::string const apart = links();
  for (bool const fromAbove : {true, false}) {
    fromAbove ? enter(upper) : enter(lower);
    EXPECT_EQ(links(), linked);
    // Which set holds a link depends on the order of entry, so every set is emptied and not just
    // one.
    for (auto const& [key, set] : dependentSets->dependentSetIterator()) set->doDeleteDependents();
    EXPECT_EQ(links(), apart);
  }
}

// Children are kept by bus name and ways up by port number. Two cables between the same bridges
// therefore give one child, but two ways up, at ports 1 and 12.
TEST_F(Topology, EachPortToTheSameBridgeHasItsOwnWayUp) {
  Link const second(Link::below(upper), Link::at(lower->pciBridgePort(1)));
  auto const upperConfig = enter(upper), lowerConfig = enter(lower);
  EXPECT_EQ(upperConfig->childBusCount(), 1U);
  EXPECT_EQ(lowerConfig->upstreamBus(1), upperConfig);
  EXPECT_EQ(lowerConfig->upstreamBus(12), upperConfig);
}

TEST_F(Topology, BusSkipsDevicesAndEndpointsThatNameNoOtherEnd) {
  Link const toDevice(Link::below(upper), Link::at(add<Inventory::PciDevice>(inventory, "asic")));
  auto const ours = upper->bus()->connection(0);
  ours->otherEndpointIs(nullptr);
  // Sets by hand a value that the endpoint otherwise derives, so that it seems to reach the port
  // while naming no other end. With lower configured, a bus that went by this value would link a
  // child.
  ours->otherEndConnectedToIs(port);
  configure(lower);
  EXPECT_EQ(enter(upper)->childBusCount(), 0U);
}

// The port's card belongs to cell 1. An entry in cell 2 is not considered, and the answer is null
// with nothing recorded; one in cell 1 is found; one in the system's directory wins over it.
TEST_F(Topology, BridgeIsSoughtInTheSystemsDirectoryThenInTheOwnCells) {
  auto const device = configure(lower);
  auto const linkUp = [&] { return util->doAddPciDeviceToTopology(device, port, port->connection(), hardware); };
  addCellConfigs("2")->pciDeviceConfigIs("upperBus");
  EXPECT_FALSE(linkUp());
  EXPECT_THAT(recorded(port), IsEmpty());

  auto const inCell = addCellConfigs("1")->pciDeviceConfigIs("upperBus");
  EXPECT_EQ(linkUp(), inCell);
  auto const inSystem = configure(upper);
  EXPECT_EQ(linkUp(), inSystem);
}

TEST_F(Topology, SaysWhatIsMissingAndLinksNothing) {
  // Both entries exist but are not linked, so a call that wrote before it had checked everything
  // would change the outline compared at the end.
  auto const upperConfig = configure(upper), lowerConfig = configure(lower);
  auto const end = port->connection();
  std::string const apart = links();
  auto const addDevice = [&](auto const&... arguments) { util->doAddPciDeviceToTopology(arguments...); };
  auto const addBus = [&](auto const&... arguments) { util->doAddPciBusToTopology(arguments...); };

  EXPECT_RAISES(addDevice(nullptr, port, end, hardware), InternalException, "device is missing");
  EXPECT_RAISES(addDevice(lowerConfig, nullptr, end, hardware), InternalException, "invDevice is missing");
  EXPECT_RAISES(addDevice(lowerConfig, inventory, end, hardware), InternalException, "no FRU above it");
  EXPECT_RAISES(addDevice(lowerConfig, port, nullptr, hardware), InternalException, "endpoint is missing");
  EXPECT_RAISES(addDevice(lowerConfig, port, end, nullptr), InternalException, "hwDir is missing");
  EXPECT_RAISES(addDevice(lowerConfig, port, lower->pciBridgePort(2)->connection(), hardware), InternalException,
                "far end is missing");
  // The endpoint is taken from the upper bridge's side, so its far end is the lower one's port. A
  // device is linked upwards, to a bridge by way of its bus, and a port will not do.
  EXPECT_RAISES(addDevice(upperConfig, upper, end->otherEndpoint(), hardware), InternalException,
                "pciBridgePort[12], the endpoint's far end, is no PCI bridge");

  EXPECT_RAISES(addBus(nullptr, upper, hardware), InternalException, "device is missing");
  EXPECT_RAISES(addBus(upperConfig, nullptr, hardware), InternalException, "invDevice is missing");
  EXPECT_RAISES(addBus(upperConfig, port, hardware), InternalException, "invDevice, is no PCI bridge");
  EXPECT_RAISES(addBus(upperConfig, upper, nullptr), InternalException, "hwDir is missing");
  // A bridge is entered under the name of its bus, so without one it can neither be added itself
  // nor be linked as the child of another.
  lower->busDel();
  EXPECT_RAISES(addBus(lowerConfig, lower, hardware), InternalException, "lower has no bus");
  EXPECT_RAISES(addBus(upperConfig, upper, hardware), InternalException, "lower has no bus");
  // The port leaves its bridge but is still joined to the upper bus, so the walk from above
  // reaches a port without a parent.
  lower->pciBridgePortDel(12);
  EXPECT_RAISES(addBus(upperConfig, upper, hardware), InternalException, "port's parent is missing");
  // Moves the bridge out from under its card. The orphaned port is still joined, yet the missing
  // FRU is what gets reported, so that check comes before the walk over the connections.
  inventory->entityPtrIs(upper);
  EXPECT_RAISES(addBus(upperConfig, upper, hardware), InternalException, "upper has no FRU above it");
  EXPECT_EQ(links(), apart);
}

/// A card of cell 1 with a device behind a bridge.
struct Hotplug : Tree {
  // Makes the cell's directory alone; what lies below it, pciDeviceMap/config, is made by the
  // hotplug call when it is needed.
  Hotplug() { hardware->subdir("cell")->subdirIs("1"); }

  Fru::PciHam::Ptr ham(Kiv::Entity::Ptr const& inv, Inventory::PciAddress const& address,
                       Fru::ConnectionEndpoint::Ptr const& connection, Dir::Ptr const& root) {
    return util->pciHotplugHam(inv, address, {0x1234, 0x11e8}, connection, root, 0x100, 0x200, "resource2", true);
  }

  Inventory::FruBase::Ptr const card = addFru("card", 1);
  Inventory::PciBridge::Ptr const bridge = addBridge(card, "bridge");
  // Made directly and so on record with no one: it outlasts the card's dependents, and a test can
  // see that its child has gone.
  PciDeviceConfig::Ptr const bridgeConfig = configs->pciDeviceConfigIs("bridgeBus");
  Inventory::PciDevice::Ptr const asic = add<Inventory::PciDevice>(card->component(), "asic");
  Link const link{Link::below(bridge), Link::at(asic)};
};

TEST_F(Hotplug, EntersTheDeviceUntilItsDependentsAreDeleted) {
  TraceCapture traces("FruUtil/0");
  auto const made = ham(asic, hotplugAddress(28, 3), asic->connection(), kelmo);
  EXPECT_THAT(traces.take(), ElementsAre("addToPciDeviceMap", "addPciDeviceToTopology", "pciDeviceMaps"));
  EXPECT_EQ(made->name(), "asic");
  EXPECT_EQ(made->deviceName(), "asic");
  // The cell number is not filled in: the name is a pattern that still holds its %d.
  EXPECT_EQ(made->pciDeviceStatusDirName(), "/system/Kelmo/cell/%d/hardware/pciDeviceStatusDir");
  EXPECT_EQ(made->address(), hotplugAddress(28, 3));

  // A second call finds the entry, and leaves it as it is.
  EXPECT_NE(ham(asic, hotplugAddress(1, 1), asic->connection(), kelmo), made);
  auto const config = hardware->entity<PciDeviceConfig>("cell/1/pciDeviceMap/config/asic");
  ASSERT_TRUE(config);
  // Device 28 and function 3 come from the first call; the second one's address, 1 and 1, has not
  // overwritten them.
  EXPECT_THAT((std::vector<int>{config->device(), config->function(), config->cellId()}), ElementsAre(28, 3, 1));
  EXPECT_EQ(bridgeConfig->childBus("asic"), config);
  // Ways up are kept by port number, which a device that is no bridge does not have; its link
  // shows on the bridge's side alone.
  EXPECT_EQ(config->upstreamBusCount(), 0U);
  // Two calls, but two records and not four: finding the entry again must not record it again.
  EXPECT_THAT(recorded(card), ElementsAre("hardware/cell/1/pciDeviceMap/config/pciDeviceConfig/'asic'",
                                          "hardware/pciDeviceMap/config/bridgeBus/childBus/'asic'"));

  deleteDependents(card);
  // The entry goes, while the directories that were made to hold it stay for the next device.
  EXPECT_EQ(outline(hardware->subdir("cell")), "\n1\n1/pciDeviceMap\n1/pciDeviceMap/config");
  EXPECT_EQ(bridgeConfig->childBusCount(), 0U);
}

// An address whose bus is already given needs no entry in the hardware tree. So neither a root nor
// a connection is asked for, the device may stand outside any FRU, and the names that would lead
// into the tree stay empty.
TEST_F(Hotplug, KnownBusNeedsNoTree) {
  Inventory::PciAddress const address(1, 5, 2, 3);
  auto const made = ham(Kiv::make<Inventory::PciDevice>("loose"), address, nullptr, nullptr);
  EXPECT_EQ(std::tuple(made->name(), made->offset(), made->size(), made->filename(), made->address(), made->pciId()),
            std::tuple("loose", 0x100U, 0x200U, "resource2", address, Inventory::PciId(0x1234, 0x11e8)));
  EXPECT_TRUE(made->terminateOnHardwareRemoval());
  EXPECT_EQ(made->deviceName(), "");
  EXPECT_EQ(made->pciDeviceStatusDirName(), "");
}

TEST_F(Hotplug, WithoutACellTheSystemsDirectoryServes) {
  card->managingCellIdIs(0);
  hotplug(asic);
  // required raises if the entry is missing; comparing the bare pointers would also pass if both
  // were null.
  EXPECT_EQ(bridgeConfig->childBus("asic"), Kiv::required(configs->pciDeviceConfig("asic"), "the entry"));
  EXPECT_EQ(outline(hardware->subdir("cell")), "\n1");
}

// The directory goes by the whole id, 0x102 = 258, but the entry keeps the low eight bits: 258 -
// 256 = 2. With no bridge configured the entry is still made, just not linked.
TEST_F(Hotplug, EntryKeepsTheLowBitsOfItsCellAndNeedsNoConfiguredBridge) {
  card->managingCellIdIs(0x102);
  // The cell's directory has to be there first, as the hotplug call raises if it is missing.
  util->createAndConfigureCell(kelmo, card, 0x102);
  configs->pciDeviceConfigDelAll();
  EXPECT_TRUE(hotplug(asic));
  EXPECT_EQ(hardware->entity<PciDeviceConfig>("cell/258/pciDeviceMap/config/asic")->cellId(), 2);
}

// The status directory's name is a format pattern, so a percent sign that belongs to the root's
// name must be doubled; otherwise its %d would be taken for the place of the cell number.
TEST_F(Hotplug, PercentInTheRootsNameIsDoubled) {
  // Looked up while hardware is still in its usual place. The directory is kept once it is found,
  // and the lines below move hardware under another root.
  util->dependentDir();
  auto const root = kelmo->subdirIs("50%d%");
  root->entityPtrIs(hardware);
  EXPECT_EQ(ham(asic, hotplugAddress(), asic->connection(), root)->pciDeviceStatusDirName(),
            "/system/Kelmo/50%%d%%/cell/%d/hardware/pciDeviceStatusDir");
}

TEST_F(Hotplug, SaysWhatIsMissingAndEntersNothing) {
  auto const address = hotplugAddress();
  auto const end = asic->connection();
  EXPECT_RAISES(ham(nullptr, {}, end, kelmo), InternalException, "inv is missing");
  EXPECT_RAISES(ham(inventory, address, end, kelmo), InternalException, "no FRU above it");
  EXPECT_RAISES(ham(asic, address, end, nullptr), InternalException, "kelmoRoot is missing");
  EXPECT_RAISES(ham(asic, address, end, inventory), InternalException, "no Kiv::Dir at hardware");
  EXPECT_RAISES(ham(asic, address, nullptr, kelmo), InternalException, "connection is missing");
  // The endpoint is new and joined to nothing, so there is no bridge to be found from it.
  EXPECT_RAISES(ham(asic, address, bridge->bus()->connectionIs(9), kelmo), InternalException, "far end is missing");
  card->managingCellIdIs(2);
  EXPECT_RAISES(hotplug(asic), InternalException, "no Kiv::Dir at cell/2");
  // Without a cell the system's own directory is used, so this time it is that one's absence that
  // is reported.
  card->managingCellIdIs(0);
  hardware->subdirDel("pciDeviceMap");
  EXPECT_RAISES(hotplug(asic), InternalException, "no Hardware::PciDeviceConfigDir at pciDeviceMap/config");
  EXPECT_THAT(recorded(card), IsEmpty());
}

using ByName = Hotplug;

TEST_F(ByName, OperationsHaveTheirIdsAndParameters) {
  std::string table;
  for (Kiv::KivAttr const* attr : Fru::FruUtil::_fwkType()->attrs()) {
    // Leaves out what the type inherits, so the table changes only when the utility's own
    // operations do.
    if (attr->spec().owner != &Fru::FruUtil::kivSpec) continue;
    table += Kiv::format("\n%d %s:", attr->id(), attr->spec().name);
    for (auto const& parameter : attr->parameters()) table.append(" ").append(parameter.name);
  }
  // Callers by name or id depend on these numbers, on the operations' names and on the order of
  // the parameters. A change here is a change of interface, not of the test alone.
  EXPECT_EQ(table, R"(
258 dependentDir:
259 doDepSetCollectionAutoRepr: base entity collName key
260 doDepSetCollection: base entity collName key
261 doDepSetSingleton: base entity attrName
262 fruBase: ent
263 baseHardwareDir: kelmoRoot component
264 newStyleHardwareDir: root type component
265 createAndConfigureSlice: kelmoRoot fruBase sliceId
266 createAndConfigureCell: kelmoRoot fruBase cellId
267 fruBaseName: component
268 pciHotplugHam: inv address pciId connection kelmoRoot offset size filename terminateOnRemoval
269 doAddPciBusToTopology: device invDevice hwDir
270 doAddPciDeviceToTopology: device invDevice endpoint hwDir
271 doAddToPciDeviceMap: name inv address pciDir)");
  EXPECT_EQ(Fru::PciDeviceMap::_fwkType()->attr("pciDeviceConfigDir")->id(), 386);
}

TEST_F(ByName, TheWholeRoadNeedsNoTypedCall) {
  // Made by its type's name and held as const: every operation used below must be callable on a
  // const utility.
  auto const tool = Kiv::box(Kiv::Entity::newEntity("Fru::FruUtil", "tool"), /*isConst=*/true);
  EXPECT_EQ(Kiv::unbox<Inventory::DependentDir::Ptr>(tool->call("dependentDir")), dependentSets);
  EXPECT_EQ(Kiv::unbox<Kiv::String8>(tool->call("fruBaseName", asic)), "Cell1");
  EXPECT_FALSE(tool->call("createAndConfigureCell", kelmo, card, U32{1}));
  auto const made = tool->call("pciHotplugHam", asic, hotplugAddress(), asic->pciId(), asic->connection(), kelmo,
                               U32{0}, U32{4096}, "resource0", false);
  EXPECT_EQ(made->get<Kiv::Name>("deviceName"), "asic");
  EXPECT_TRUE(made->isConst());
  EXPECT_TRUE(bridgeConfig->childBusHas("asic"));
}

TEST_F(ByName, EachOperationDoesWhatItsTypedCallDoes) {
  auto const tool = Kiv::box(util);
  // The card has cell 1, which would win over a slice, so the slice operations get an FRU without
  // a cell.
  auto const spare = addFru("spare", 0, "L2");
  auto const lower = addBridge(card, "lower");
  Link const below(Link::below(bridge), Link::at(lower->pciBridgePortIs(4, 3, 4, 0, 0, 0)));
  auto const lowerConfig = configure(lower);
  // The entry is there beforehand, so doAddToPciDeviceMap returns it as it is and puts nothing on
  // record; the list below has no line for it.
  auto const asicConfig = configs->pciDeviceConfigIs("asic");

  tool->call("doDepSetCollectionAutoRepr", hardware, asic, "subdir", "3");
  tool->call("doDepSetCollection", hardware, asic, "subdir", "3");
  tool->call("doDepSetSingleton", hardware, asic, "parentDir");
  EXPECT_EQ(Kiv::unbox<Inventory::FruBase::Ptr>(tool->call("fruBase", asic)), card);
  tool->call("createAndConfigureCell", kelmo, card, U32{1});
  tool->call("createAndConfigureSlice", kelmo, spare, "L2");
  EXPECT_EQ(Kiv::unbox<Dir::Ptr>(tool->call("baseHardwareDir", kelmo, asic)), hardware->entity("cell/1"));
  auto const newStyle = Kiv::unbox<Kiv::Entity::Ptr>(tool->call("newStyleHardwareDir", kelmo, "Kiv::Dir", spare));
  EXPECT_EQ(newStyle, kelmo->entity("slice/L2"));
  EXPECT_EQ(
      Kiv::unbox<PciDeviceConfig::Ptr>(tool->call("doAddToPciDeviceMap", "asic", asic, hotplugAddress(28, 3), configs)),
      asicConfig);
  EXPECT_EQ(Kiv::unbox<PciDeviceConfig::Ptr>(
                tool->call("doAddPciDeviceToTopology", asicConfig, asic, asic->connection(), hardware)),
            bridgeConfig);
  tool->call("doAddPciBusToTopology", bridgeConfig, bridge, hardware);

  EXPECT_EQ(bridgeConfig->childBus("asic"), asicConfig);
  EXPECT_EQ(lowerConfig->upstreamBus(4), bridgeConfig);
  // The records stand in the order of the calls, except that the first comes from configuring the
  // lower bridge during setup. The asic and both bridges have no sets of their own, so everything
  // goes up to the card.
  EXPECT_THAT(recorded(card),
              ElementsAre("hardware/pciDeviceMap/config/pciDeviceConfig/'lowerBus'", "hardware/subdir/'3'",
                          "hardware/subdir/3", "hardware/parentDir", "hardware/cell/entry/'1'", "cell/entityPtr/'1'",
                          "hardware/pciDeviceMap/config/bridgeBus/childBus/'asic'",
                          "hardware/pciDeviceMap/config/bridgeBus/childBus/'lowerBus'",
                          "hardware/pciDeviceMap/config/lowerBus/upstreamBus/'4'"));
  EXPECT_THAT(recorded(spare), ElementsAre("hardware/slice/entry/'L2'", "slice/entityPtr/'L2'"));
}

// Each call is wrong in one respect: too many arguments, reading an operation without its
// argument, writing to an operation, or writing through a const box. The unchanged outline shows
// that none of them got as far as doing anything.
TEST_F(ByName, ACallIsCheckedWholeBeforeItRuns) {
  auto const tool = Kiv::box(util);
  std::string const before = outline(hardware);
  EXPECT_RAISES(tool->call("pciHotplugHam", asic, hotplugAddress(), asic->pciId(), asic->connection(), kelmo, U32{0},
                           U32{4096}, "resource0", false, false),
                Kiv::UnknownArgException, "too many arguments for pciHotplugHam");
  EXPECT_RAISES(tool->call("dependentDir", kelmo), Kiv::UnknownArgException, "dependentDir");
  EXPECT_RAISES(tool->attribute(tool->attributeId("fruBase")), Kiv::TypeException, "Kiv::GenericIf::List_");
  EXPECT_RAISES(tool->attributeIs(tool->attributeId("fruBase"), Kiv::argumentList(asic), nullptr),
                Kiv::OpNotSupportedException, "fruBase does not support operation 128");
  EXPECT_RAISES(Kiv::box(util, /*isConst=*/true)->attributeIs(6, nullptr, Kiv::box(true)), Kiv::ConstException,
                "attempting to modify a const instance");
  EXPECT_EQ(outline(hardware), before);
}

// A trailing reference may be left out and arrives as null, so the operation itself decides:
// fruBase answers null, and doAddToPciDeviceMap raises over pciDir. An address is a value with no
// null to stand in for it, so leaving it out is refused as a type error.
TEST_F(ByName, ReferencesThatAreLeftOutAreNullButValuesAreNeeded) {
  auto const tool = Kiv::box(util);
  EXPECT_FALSE(tool->call("fruBase"));
  EXPECT_RAISES(tool->call("doAddToPciDeviceMap", "asic", asic, asic->address()), InternalException,
                "pciDir is missing");
  EXPECT_RAISES(tool->call("doAddToPciDeviceMap", "asic", asic), Kiv::TypeException, "address");
}

} // namespace

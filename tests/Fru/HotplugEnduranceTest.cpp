// A card that is plugged, used, pulled and forgotten, over and over, leaves nothing behind.
//
// FRU_HOTPLUG_ROUNDS says how often.
#include <tests/support/PrivateMounts.h>
#include <tests/support/StateTree.h>

#include <gtest/gtest.h>

#include <malloc.h>

namespace {

namespace fs = std::filesystem;
using Support::add;
using Support::Link;

constexpr U32 defaultRounds = 1000;

U32 rounds() {
  char const* setting = std::getenv("FRU_HOTPLUG_ROUNDS");
  return setting ? std::stoul(setting) : defaultRounds;
}

int descriptors() { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); }

/// Those of files. The allocator makes and merges anonymous ones as it likes.
int mappings() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) count += line.find('/') != std::string::npos;
  return count;
}

struct Counts {
  int descriptors = ::descriptors();
  int mappings = ::mappings();
  U32 objects = Kiv::VFPtrInterface::liveObjects();

  friend bool operator==(Counts const&, Counts const&) = default;
  friend std::ostream& operator<<(std::ostream& stream, Counts const& counts) {
    return stream << counts.descriptors << " descriptors, " << counts.mappings << " mappings, " << counts.objects
                  << " objects";
  }
};

U32 read(Fru::Ham::Ptr const& ham, U32 addr) {
  U32 data = 0;
  ham->hamImpl()->doRead(addr, &data);
  return data;
}

struct Endurance : testing::Test, Support::StateTree {
  Endurance() {
    ::unsetenv("SIMULATION_VMID");
    configure(chassisBridge);
  }

  /// Everything but `veteran` is made anew. The card comes up on another bus each time.
  void round(U32 number) {
    auto const card = addFru("card", 3);
    auto const bridge = addBridge(card, "bridge");
    auto const asic = add<Inventory::PciDevice>(card->component(), "asic");
    Link const toChassis({chassisBridge, chassisBridge->bus()->connectionIs(0)},
                         Link::at(bridge->pciBridgePortIs(0, 3, 4, 0, 0, 0)));
    Link const toAsic(Link::below(bridge), Link::at(asic));
    util->createAndConfigureCell(kelmo, card, 3);
    util->doAddPciBusToTopology(configure(bridge), bridge, hardware);
    auto ham = hotplug(asic);
    if (!veteran) veteran = hotplug(asic);

    Hardware::PciDeviceAddr const addr(0, 1 + number % 255, 0, 0, 0, 0);
    Support::writeFile(machine.plug(addr.stringValue().stdString()) / "resource0", std::string(4096, '\0'));
    statuses->pciDeviceStatusIs("asic", addr, 0);

    ham->hamImpl()->doWrite(0x10, number + 1);
    ASSERT_EQ(read(veteran, 0x10), number + 1);
    // Half of the HAMs die while they are mapped; the others see their device go.
    if (number % 2 == 0) ham = nullptr;

    statuses->pciDeviceStatusDel("asic");
    machine.unplug(addr.stringValue().stdString());
    ASSERT_FALSE(veteran->hamImpl()->hardwarePresent());

    dependentSets->dependentSetMap(card)->doDelete();
    inventory->entityPtrDel("card");
  }

  Support::PrivateMounts machine;
  Hardware::PciDeviceStatusDir::Ptr const statuses = add<Hardware::PciDeviceStatusDir>(
      kelmo->subdir("cell")->subdirIs("1")->subdirIs("hardware"), "pciDeviceStatusDir");
  Inventory::PciBridge::Ptr const chassisBridge = addBridge(addFru("chassis", 1), "chassisBridge");
  /// Lives through all rounds.
  Fru::PciHam::Ptr veteran;
};

TEST_F(Endurance, RoundsOfHotPluggingLeaveNothingBehind) {
  // The first makes what the process keeps for good.
  round(0);
  Counts const before;
  std::string const tree = Support::outline(kelmo);
  std::size_t const heap = ::mallinfo2().uordblks;

  for (U32 number = 1; number <= rounds(); ++number) ASSERT_NO_FATAL_FAILURE(round(number));

  // The allocator's caches count as in use, and fill up to about this much.
  constexpr std::size_t cached = 8192;
  EXPECT_LT(::mallinfo2().uordblks, heap + cached);
  EXPECT_EQ(Counts(), before);
  EXPECT_EQ(Support::outline(kelmo), tree);
  EXPECT_EQ(veteran->hamImpl()->hardwareInstanceId(), rounds() + 1);
  std::cout << rounds() << " rounds: from " << before << " to " << Counts() << '\n';
}

} // namespace

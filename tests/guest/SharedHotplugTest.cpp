// A hot-plugged card between two processes: one keeps the state database, the other is the agent that drives the card.
//
// The state database follows sysfs in the card's status record; the agent knows the card only through what it mounts.
#include <Fru/HamImpl.h>
#include <tests/guest/Card.h>
#include <tests/support/Files.h>
#include <tests/support/Mirror.h>
#include <tests/support/StateTree.h>

#include <gtest/gtest.h>

namespace {

using namespace Guest;
using Kiv::NboAttrLog::localStateServerUrl;
using Support::Access;
using Support::eventually;
using Support::PeerProcess;

constexpr char agentOutput[] = "/tmp/agent-output";

/// The agent's view: the state tree that it has mounted, and the card in it.
struct Agent {
  explicit Agent(PeerProcess& test)
      : kelmo(Support::mounted<Kiv::Dir>(test.connection(), "Kelmo", Access::writable,
                                         Kiv::globalDir()->subdirIs("system"))) {}

  /// The HAM for the first page of the card's resource0, which also enters the card in the hardware tree.
  Fru::PciHamImpl::Ptr reach(bool terminateOnRemoval) const {
    auto const ham = util->pciHotplugHam(asic, asic->address(), asic->pciId(), asic->connection(), kelmo, 0, 4096,
                                         "resource0", terminateOnRemoval);
    return Kiv::required(Kiv::dynamicCast<Fru::PciHamImpl>(ham->hamImpl()), "a PCI implementation");
  }

  Kiv::Dir::Ptr const kelmo;
  Inventory::FruBase::Ptr const card =
      Kiv::dynamicCast<Inventory::FruBase>(kelmo->subdir("inventory")->entityPtr("card"));
  Inventory::PciDevice::Ptr const asic = Kiv::dynamicCast<Inventory::PciDevice>(card->component()->entityPtr("asic"));
  Fru::FruUtil::Ptr const util = Fru::fruUtilFactory("agent");
};

U32 read32(Fru::HamImpl::Ptr const& impl, U32 addr) {
  U32 data = 0;
  impl->doRead(addr, &data);
  return data;
}

/// What the agent is told to do, and what it reports.
void driveTheCard(PeerProcess& test) {
  Agent const agent(test);
  ASSERT_EQ(agent.asic->address().bus(), Inventory::PciBusNumber::undefined());
  auto const impl = agent.reach(/*terminateOnRemoval=*/false);
  EXPECT_EQ(read32(impl, identity), cardIdentity);
  EXPECT_EQ(impl->hardwareInstanceId(), 1U);
  impl->doWrite(inverter, 5);
  test.signal("entered");
  test.await();

  test.signal("unplug");
  test.await();
  EXPECT_TRUE(eventually([&] { return !impl->hardwarePresent(); }));

  test.signal("plug");
  test.await();
  EXPECT_TRUE(eventually([&] { return impl->hardwarePresent(); }));
  EXPECT_EQ(impl->hardwareInstanceId(), 2U);
  EXPECT_EQ(read32(impl, identity), cardIdentity);
  EXPECT_EQ(read32(impl, inverter), 0U) << "the new card starts afresh";

  auto const sets = agent.kelmo->entity<Inventory::DependentDir>("hardware/dependent");
  Kiv::required(sets->dependentSetMap(agent.card), "the card's dependent set")->doDelete();
  EXPECT_TRUE(eventually([&] { return test.connection().idle(); }));
  test.signal("pulled");
}

/// Ends itself when the card goes.
void dieWithTheCard(PeerProcess& test) {
  ASSERT_TRUE(std::freopen(agentOutput, "w", stdout));
  auto const impl = Agent(test).reach(/*terminateOnRemoval=*/true);
  EXPECT_EQ(read32(impl, identity), cardIdentity);
  test.signal("mapped");
  test.await(); // No answer comes: the card goes, and that ends this process.
  ADD_FAILURE() << "the agent outlived its card";
}

/// The state database, with a card of cell 1 on which a device sits behind a bridge.
struct StateDatabase : Support::StateTree {
  StateDatabase() {
    hardware->subdir("cell")->subdirIs("1");
    asic->addressIs(Support::hotplugAddress());
    asic->pciIdIs(cardId);
    followSysfs();
  }

  /// The agent's reactor watches this record.
  void followSysfs() const {
    bool const isThere = std::filesystem::exists(cardFolder);
    if (isThere && !statusDir->pciDeviceStatus("asic")) {
      statusDir->pciDeviceStatusIs("asic", Hardware::PciDeviceAddr(0, 1, 0, 0, 256, 256), 0);
    } else if (!isThere) {
      statusDir->pciDeviceStatusDel("asic");
    }
  }

  void expectTheCardEntered() const {
    EXPECT_TRUE(eventually([&] { return bridgeConfig->childBusHas("asic"); }));
    auto const config = hardware->entity<Hardware::PciDeviceConfig>("cell/1/pciDeviceMap/config/asic");
    ASSERT_TRUE(config);
    EXPECT_EQ(std::tuple(config->device(), config->function(), config->cellId()), std::tuple(0, 0, 1));
    EXPECT_EQ(bridgeConfig->childBus("asic"), config);
  }

  /// Answers the agent's requests until it is done.
  void serve(PeerProcess& agent) const {
    agent.connection().offerIs("Kelmo", kelmo, Access::writable);
    for (std::string request = agent.await(); request != "pulled" && request != "mapped"; request = agent.await()) {
      if (request == "entered") expectTheCardEntered();
      if (request == "unplug") unplugCard();
      if (request == "plug") plugCard();
      followSysfs();
      agent.signal();
    }
  }

  Hardware::PciDeviceStatusDir::Ptr const statusDir = Support::add<Hardware::PciDeviceStatusDir>(
      kelmo->subdir("cell")->subdirIs("1")->subdirIs("hardware"), "pciDeviceStatusDir");
  Inventory::FruBase::Ptr const card = addFru("card", 1);
  Inventory::PciBridge::Ptr const bridge = addBridge(card, "bridge");
  Hardware::PciDeviceConfig::Ptr const bridgeConfig = configs->pciDeviceConfigIs("bridgeBus");
  Inventory::PciDevice::Ptr const asic = Support::add<Inventory::PciDevice>(card->component(), "asic");
  Support::Link const link{Support::Link::below(bridge), Support::Link::at(asic)};
};

TEST(SharedHotplug, TheAgentFollowsTheCardOutAndInAndItsDependentsGoWithTheCard) {
  PeerProcess agent(driveTheCard);
  StateDatabase const db;
  db.serve(agent);

  EXPECT_TRUE(eventually([&] { return !db.dependentSets->dependentSetMap(db.card); }));
  EXPECT_FALSE(db.bridgeConfig->childBusHas("asic"));
  // Only the cell's configuration directory stays, empty.
  EXPECT_EQ(Support::outline(db.hardware), R"(
cell
cell/1
cell/1/pciDeviceMap
cell/1/pciDeviceMap/config
dependent
pciDeviceMap
pciDeviceMap/config
pciDeviceMap/config/bridgeBus
slice)");
  EXPECT_TRUE(agent.finish());
}

TEST(SharedHotplug, AnAgentThatEndsWithTheCardLetsGoOfTheStateDatabaseFirst) {
  PeerProcess agent(dieWithTheCard, Support::Connection::defaultBufferSize, localStateServerUrl);
  StateDatabase const db;
  db.serve(agent);

  unplugCard();
  db.followSysfs();
  auto const unplugged = std::chrono::steady_clock::now();
  auto const seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - unplugged).count();
  };
  EXPECT_TRUE(eventually([&] { return !agent.connection().connected(); }));
  EXPECT_LT(seconds(), 8) << "it lingers, but not in the log";
  EXPECT_TRUE(agent.finish());
  EXPECT_GE(seconds(), 9);
  EXPECT_TRUE(Support::readFile(agentOutput).starts_with("SIGBUS caught, likely due to hardware hot removal.\n"));

  plugCard();
}

} // namespace

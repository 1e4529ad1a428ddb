// An entity that a tree only references stays its own source's at every end: through a process that relays it, between
// two ends that mount each other, across reconnects and a restart of the process that holds it.
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <tests/Kiv/log/limits/Optics.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using Inventory::SlotId;
using Optics::Lane;
using Optics::Transceiver;

/// Connects two ends over a new socket pair, as a process that starts or reconnects does.
void connect(Connection& one, Connection& other) {
  auto [first, second] = socketPair(true);
  one.socketIs(std::move(first));
  other.socketIs(std::move(second));
}

/// Once all changes have arrived: the errors with which connections have ended, if any.
std::string errors(std::vector<Connection const*> const& connections) {
  EventLoop::runUntilIdle();
  std::string text;
  for (Connection const* connection : connections) {
    if (!connection->error().empty()) text += connection->name() + ": " + connection->error() + "\n";
  }
  return text;
}

void awaitSynchronized(Mount const& mount) {
  ASSERT_TRUE(eventually([&] { return mount.synchronized(); }));
}

// A offers a bay. B mirrors it, and links its copy into the tree that C offers, where the copy is B's.
TEST(Referenced, ARelayedCopyArrivesAsItsSourceHoldsIt) {
  auto const aToB = make<Connection>("b");
  auto const bToA = make<Connection>("a");
  auto const bToC = make<Connection>("c");
  auto const cToB = make<Connection>("b");
  connect(*aToB, *bToA);
  connect(*bToC, *cToB);
  std::vector<Connection const*> const all = {aToB.ptr(), bToA.ptr(), bToC.ptr(), cToB.ptr()};

  auto const bay = make<Transceiver>("bay", Lane(1));
  aToB->offerIs("bay", bay);
  auto const optics = make<Transceiver>("optics", Lane(1));
  cToB->offerIs("optics", optics, Access::writable);
  auto const bayMount = bToA->mountIs("bay");
  awaitSynchronized(*bayMount);
  auto const bayAtB = bayMount->entity<Transceiver>();
  auto const opticsAtB = mounted<Transceiver>(*bToC, "optics", Access::writable);
  opticsAtB->partnerIs(bayAtB);
  ASSERT_EQ(errors(all), "");

  U8 const lanes[] = {0, 5, 9, 3};
  for (U32 i = 0; i < std::size(lanes); ++i) {
    if (i == 2) {
      connect(*aToB, *bToA);
      awaitSynchronized(*bayMount);
    }
    SCOPED_TRACE(format("lane %u%s", lanes[i], i >= 2 ? ", after a reconnect" : ""));
    bay->activeIs(Lane(lanes[i]));
    bay->powerIs(Lane(lanes[i]), i);
    EXPECT_EQ(errors(all), "");
    EXPECT_EQ(describe({bayAtB}), describe({bay}));
    ASSERT_TRUE(optics->partner());
    EXPECT_EQ(describe({optics->partner()}), describe({bay}));
  }
}

/// An agent that offers its inventory, with a card in it, to the state database and mounts the database's dependents.
struct Agent {
  explicit Agent(Connection& database, std::function<void(Inventory::SystemSlotBogon&)> const& prepare = {}) {
    if (prepare) prepare(*card);
    inventory->entityPtrIs(card);
    connection->offerIs("inventory", inventory);
    connect(database, *connection);
    dependents = connection->mountIs("dependents", Access::writable);
  }

  Kiv::Ptr<Connection> const connection = make<Connection>("database");
  Dir::Ptr const inventory = make<Dir>("inventory");
  Inventory::SystemSlotBogon::Ptr const card = make<Inventory::SystemSlotBogon>("card");
  Kiv::Ptr<Mount> dependents;
};

/// The state database offers its dependents writable and mounts the agent's inventory. The agent makes a dependent set
/// there, gives it its card as the provider and takes that back again.
class StateDatabase : public ::testing::Test {
protected:
  void SetUp() override {
    database->offerIs("dependents", dependents, Access::writable);
    agent = std::make_unique<Agent>(*database);
    awaitSynchronized(*inventory);
    awaitSynchronized(*agent->dependents);

    auto const mirror = agent->dependents->entity<Inventory::DependentDir>();
    set = mirror->dependentSetIs(1);
    set->providerIs(agent->card);
    mirror->dependentSetMapIs(agent->card, set);
    ASSERT_EQ(errors(both()), "");
    ASSERT_EQ(dependents->dependentSet(1)->provider(), cardHere());
    set->providerIs(nullptr);
    mirror->dependentSetMapDel(agent->card);
    ASSERT_EQ(errors(both()), "");
  }

  std::vector<Connection const*> both() const { return {database.ptr(), agent->connection.ptr()}; }
  Entity::Ptr cardHere() const { return inventory->entity<Dir>()->entityPtr("card"); }

  void expectMirrored(char const* when) const {
    SCOPED_TRACE(when);
    EXPECT_EQ(errors(both()), "");
    EXPECT_TRUE(inventory->synchronized());
    EXPECT_EQ(describe({cardHere()}), describe({agent->card}));
  }

  Kiv::Ptr<Connection> const database = make<Connection>("agent");
  Inventory::DependentDir::Ptr const dependents = make<Inventory::DependentDir>("dependents");
  Kiv::Ptr<Mount> const inventory = database->mountIs("inventory");
  std::unique_ptr<Agent> agent;
  /// The agent's mirror of the set.
  Inventory::DependentSet::Ptr set;
};

// Later the card's own code stores slots outside the limits.
TEST_F(StateDatabase, MirrorsACardThatOnceProvidedADependentSet) {
  agent->card->slotDescHackIs(SlotId(0));
  expectMirrored("stored by the card's code");
  connect(*database, *agent->connection);
  awaitSynchronized(*inventory);
  agent->card->slotDescHackIs(SlotId(2000))->labelIs(7);
  expectMirrored("after a reconnect");

  // What the agent has made in the database's tree is the database's, also after the reconnect.
  set->singletonDependentIs("spare", "/board", "spare");
  ASSERT_EQ(errors(both()), "");
  set->stackPositionIs(set->singletonDependent("spare"), Inventory::DependentStackPosition(4294967296));
  EXPECT_NE(errors(both()).find("DependentStackPosition::value < DependentStackPosition::invalid"), std::string::npos);
  auto const held = dependents->dependentSet(1);
  EXPECT_FALSE(held->stackPositionHas(held->singletonDependent("spare")));
}

// The agent's process ends, and a new one offers the same tree, whose card holds such slots from the start.
TEST_F(StateDatabase, MirrorsACardThatOnceProvidedADependentSetAfterTheAgentRestarts) {
  agent.reset();
  EventLoop::runUntilIdle();
  agent = std::make_unique<Agent>(*database, [](Inventory::SystemSlotBogon& card) {
    card.slotDescHackIs(SlotId(0));
    card.slotDescHackIs(SlotId(1025));
  });
  awaitSynchronized(*inventory);
  expectMirrored("after the agent's restart");
  agent->card->slotDescHackDel(SlotId(0));
  agent->card->slotDescHackIs(SlotId(3000));
  expectMirrored("after the agent's restart, changed");
}

} // namespace

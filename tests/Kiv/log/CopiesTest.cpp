// What a mirror keeps of the copies that a mount made, once the mount has ended or a sweep has taken copies out: what
// this end still reaches, exactly as it was, and nothing else, also where the copies name each other.
#include <Fru/HwPci.h>
#include <Fru/InvPci.h>
#include <Kiv/Kiv.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace Kiv;
using namespace Support;
using Fru::ConnectionEndpoint;

/// Joins two endpoints as the inventory does: each names what it belongs to, and the other.
void link(ConnectionEndpoint::Ptr const& a, Entity::Ptr const& aOwner, ConnectionEndpoint::Ptr const& b,
          Entity::Ptr const& bOwner) {
  a->associatedEntityIs(aOwner);
  b->associatedEntityIs(bOwner);
  a->otherEndpointIs(b);
  b->otherEndpointIs(a);
}

/// A card with a bridge and `devices` devices, each linked to an endpoint of the bridge's bus.
Entity::Ptr card(U32 devices) {
  auto const card = make<Dir>("Linecard3");
  auto const bridge = make<Inventory::PciBridge>("bridge");
  card->entityPtrIs(bridge);
  auto const bus = bridge->busIs("bus");
  for (U32 i = 0; i < devices; ++i) {
    auto const device = make<Inventory::PciDevice>(format("device%u", i));
    card->entityPtrIs(device);
    link(bus->connectionIs(i), bridge, device->connectionIs(0), device);
  }
  return card;
}

/// The PCI tree as the topology links it: the bridge names the devices below it, and each device the bridge above.
Entity::Ptr topology() {
  auto const configs = make<Hardware::PciDeviceConfigDir>("config");
  auto const bridge = configs->pciDeviceConfigIs("bridge");
  for (char const* const name : {"asic", "phy", "fpga"}) {
    auto const device = configs->pciDeviceConfigIs(name);
    bridge->childBusIs(device);
    device->upstreamBusIs(0, bridge);
  }
  return configs;
}

/// An agent's tree whose members name their parent, an ancestor, themselves and each other, and key a map by an
/// ancestor.
Entity::Ptr agentsTree() {
  auto const top = make<Dir>("agent");
  auto const sets = make<Inventory::DependentDir>("dependents");
  top->subdirIs("inner")->entityPtrIs(sets);
  auto const set = sets->dependentSetIs(1);
  set->providerIs(top);
  sets->dependentSetMapIs(top, set);
  sets->dependentSetMapIs(sets, set);
  auto const bogon = make<Fru::Bogon>("bogon");
  top->entityPtrIs(bogon);
  auto const self = bogon->connectionHackIs(1);
  self->associatedEntityIs(self);
  self->otherEndpointIs(self);
  auto const parent = bogon->connectionHackIs(2);
  link(parent, bogon, bogon->connectionHackIs(3), top);
  return top;
}

struct Tree {
  char const* name;
  Entity::Ptr (*make)();
  /// A member that this end's code may hold on to.
  char const* member;
};

Tree const trees[] = {
    {"a card", [] { return card(3); }, "device1"},
    {"the PCI topology", topology, "bridge"},
    {"an agent's tree", agentsTree, "bogon"},
};

enum class End { socketClosed, mountAndConnectionDropped, sourceHangsUp };

class Copies : public testing::TestWithParam<Access> {};

// Every way in which a mount ends, for each tree. A member that this end's code holds stays as it was, with all that it
// names, after the mount and its top have gone.
TEST_P(Copies, AMountLeavesNothingThatThisEndDoesNotHoldOnceItHasEnded) {
  Access const access = GetParam();
  auto const mountOnce = [&](Tree const& tree, End end, bool holdsMember) {
    auto peer = std::make_unique<PeerProcess>([&](PeerProcess& test) {
      auto const top = tree.make();
      test.connection().offerIs("tree", top, access);
      test.signal(describe({top}) + "\n" + describe({top->entity(tree.member)}));
      // The member, and all that it names, as a tree of the same kind leaves them once only the member is held.
      Entity::Ptr const member = tree.make()->entity(tree.member);
      test.signal(describe({member}));
      if (test.await() == "hang up") test.connection().socketIs({});
    });
    std::string const source = peer->await();
    std::string const memberAlone = peer->await();
    auto mount = peer->connection().mountIs("tree", access);
    ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));
    Entity::Ptr top = mount->entity();
    Entity::Ptr const member = holdsMember ? top->entity(tree.member) : nullptr;
    ASSERT_EQ(describe({top}) + "\n" + describe({top->entity(tree.member)}), source);

    switch (end) {
      case End::socketClosed: peer->connection().socketIs({}); break;
      case End::mountAndConnectionDropped: break;
      case End::sourceHangsUp:
        peer->signal("hang up");
        ASSERT_TRUE(eventually([&] { return !peer->connection().connected(); }));
        break;
    }
    if (end != End::sourceHangsUp) peer->signal();
    EXPECT_TRUE(peer->finish());
    peer.reset();
    // The top outlasts the connection while this end holds it.
    EXPECT_EQ(describe({top}) + "\n" + describe({top->entity(tree.member)}), source);
    top = nullptr;
    mount = nullptr;
    if (holdsMember) {
      EXPECT_EQ(describe({member}), memberAlone);
    }
  };
  // The first connection makes what the process keeps for good, such as the records of the types.
  for (Tree const& tree : trees) mountOnce(tree, End::socketClosed, false);
  for (Tree const& tree : trees) {
    for (End const end : {End::socketClosed, End::mountAndConnectionDropped, End::sourceHangsUp}) {
      SCOPED_TRACE(format("%s, ended in the way %d", tree.name, static_cast<int>(end)));
      U32 const before = VFPtrInterface::liveObjects();
      mountOnce(tree, end, false);
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      mountOnce(tree, end, true);
    }
  }
}

// The mount stays while its source's process restarts, with a device fewer and then again with all of them. The
// device's endpoint and the bus's endpoint name each other, and the sweep that takes the device out lets them go.
TEST_P(Copies, AMountKeepsNothingOfWhatASweepTookOutAcrossItsSourcesRestarts) {
  Access const access = GetParam();
  auto const source = [&](U32 devices, Connection* survivor) {
    return std::make_unique<PeerProcess>([=](PeerProcess& test) {
      // This process began as a copy of the mirror's, whose connection must be left alone here.
      if (survivor) survivor->socketIs({});
      auto const top = card(devices);
      test.connection().offerIs("tree", top, access);
      test.signal(describe({top}));
      test.await();
    });
  };
  auto peer = source(3, nullptr);
  Kiv::Ptr<Connection> const mirrorEnd = &peer->connection();
  auto const mount = mirrorEnd->mountIs("tree", access);
  std::string described = peer->await();
  ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));

  std::optional<U32> before;
  for (U32 const devices : {2, 3, 2, 3, 2, 3}) {
    SCOPED_TRACE(format("%u devices", devices));
    auto next = source(devices, mirrorEnd.ptr());
    described = next->await();
    peer.reset();
    mirrorEnd->socketIs(next->takeSocket());
    peer = std::move(next);
    ASSERT_TRUE(eventually([&] { return mount->synchronized() && describe({mount->entity()}) == described; }));
    EXPECT_EQ(mirrorEnd->error(), "");
    if (devices == 3) {
      if (!before) before = VFPtrInterface::liveObjects();
      EXPECT_EQ(VFPtrInterface::liveObjects(), *before);
    }
  }
  peer->signal();
  EXPECT_TRUE(peer->finish());
}

// A reconnect lets go of every id, and so of every copy, and then finds them all still mounted.
TEST_P(Copies, AReconnectThatChangesNothingFreesNothingAndLeavesNothing) {
  for (Tree const& tree : trees) {
    SCOPED_TRACE(tree.name);
    auto const top = tree.make();
    MirroredPair pair;
    auto const mirror = pair.mirror(top, GetParam());
    Entity::Ptr const member = mirror->entity(tree.member);
    std::string const described = describe({mirror});
    U32 const before = VFPtrInterface::liveObjects();
    for (U32 round = 0; round < 3; ++round) {
      pair.reconnect();
      pair.settle();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      EXPECT_EQ(describe({mirror}), described);
      EXPECT_EQ(mirror->entity(tree.member), member);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Mirror, Copies, testing::Values(Access::readOnly, Access::writable),
                         [](auto const& info) { return info.param == Access::readOnly ? "ReadOnly" : "Writable"; });

} // namespace

// What a mirror keeps of the copies that a mount made, once the mount has ended or a sweep has taken copies out: what
// this end still reaches, exactly as it was, and nothing else, also where the copies name each other.
#include <Fru/HwPci.h>
#include <Fru/InvPci.h>
#include <Kiv/Kiv.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

void unlink(ConnectionEndpoint::Ptr const& endpoint) {
  endpoint->associatedEntityIs(nullptr);
  endpoint->otherEndpointIs(nullptr);
}

/// A source's own tree is its code's to part, as an agent parts what it has linked.
void partCard(Entity::Ptr const& top) {
  auto const bus = top->entity<Inventory::PciBridge>("bridge")->bus();
  for (auto const& [id, endpoint] : bus->connectionIterator()) unlink(endpoint);
  for (auto const& [name, entity] : dynamicCast<Dir>(top)->entityPtrIterator()) {
    if (auto const device = dynamicCast<Inventory::PciDevice>(entity)) unlink(device->connection());
  }
}

void partTopology(Entity::Ptr const& top) {
  for (auto const& [name, config] : dynamicCast<Hardware::PciDeviceConfigDir>(top)->pciDeviceConfigIterator()) {
    config->childBusDelAll();
  }
}

void partAgentsTree(Entity::Ptr const& top) {
  auto const sets = top->entity<Inventory::DependentDir>("inner/dependents");
  sets->dependentSet(1)->providerIs(nullptr);
  sets->dependentSetMapDel(top);
  sets->dependentSetMapDel(sets);
  auto const bogon = top->entity<Fru::Bogon>("bogon");
  for (U32 const id : {1, 2, 3}) unlink(bogon->connectionHack(id));
}

struct Tree {
  char const* name;
  Entity::Ptr (*make)();
  void (*part)(Entity::Ptr const& top);
  /// A member that this end's code may hold on to.
  char const* member;
};

Tree const trees[] = {
    {"a card", [] { return card(3); }, partCard, "device1"},
    {"the PCI topology", topology, partTopology, "bridge"},
    {"an agent's tree", agentsTree, partAgentsTree, "bogon"},
};

enum class End { socketClosed, mountAndConnectionDropped, sourceHangsUp };

/// What this end's code holds while the mount ends: nothing but the mount, also a member, or the mount holds the
/// directory that its top is in, which nothing else holds.
enum class Held { mount, member, directory };

class Copies : public testing::TestWithParam<Access> {
protected:
  /// Mounts the tree from a source of its own, ends the mount and lets go of what this end held, in that order.
  void mountOnce(Tree const& tree, End end, Held held) {
    Access const access = GetParam();
    auto peer = std::make_unique<PeerProcess>([&](PeerProcess& test) {
      auto const top = tree.make();
      test.connection().offerIs("tree", top, access);
      test.signal(describe({top}));
      if (test.await() == "hang up") test.connection().socketIs({});
    });
    std::string const source = peer->await();
    auto into = held == Held::directory ? make<Dir>("mounted") : nullptr;
    auto mount = peer->connection().mountIs("tree", access, into);
    into = nullptr;
    ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));
    Entity::Ptr top = mount->entity();
    ASSERT_EQ(describe({top}), source);
    Entity::Ptr member = held == Held::member ? top->entity(tree.member) : nullptr;
    std::string const memberBefore = member ? describe({member}) : "";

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
    // The top outlasts the connection while this end holds it, and so does what the code holds, with all it names.
    EXPECT_EQ(describe({top}), source);
    top = nullptr;
    if (member) {
      EXPECT_EQ(describe({member}), memberBefore);
    }
    member = nullptr;
    mount = nullptr;
  }
};

// Every way in which a mount ends, for each tree, whatever this end's code held meanwhile.
TEST_P(Copies, AMountLeavesNothingOnceItHasEndedAndThisEndHasLetGoOfIt) {
  // The first connection makes what the process keeps for good, such as the records of the types.
  for (Tree const& tree : trees) mountOnce(tree, End::socketClosed, Held::mount);
  EventLoop::runOnce();
  for (Tree const& tree : trees) {
    for (End const end : {End::socketClosed, End::mountAndConnectionDropped, End::sourceHangsUp}) {
      for (Held const held : {Held::mount, Held::member, Held::directory}) {
        SCOPED_TRACE(
            format("%s, ended in the way %d, held %d", tree.name, static_cast<int>(end), static_cast<int>(held)));
        U32 const before = VFPtrInterface::liveObjects();
        mountOnce(tree, end, held);
        // What nothing reaches goes when the event loop next turns.
        EventLoop::runOnce();
        EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      }
    }
  }
}

// Copies that end together hear of it as they would of their last reference, each with all that it holds in place. A
// hook that keeps one keeps it as it was, with all that it names.
TEST_P(Copies, ACopyThatEndsWithOthersThatNameItHearsOfItsEndAsItWas) {
  class Hook : public Inventory::PciDevice::NotifieeConst {
  public:
    std::vector<std::string>& heard;
    std::vector<Inventory::PciDevice::PtrConst>* kept;
    Hook(std::vector<std::string>& heard, std::vector<Inventory::PciDevice::PtrConst>* kept)
        : heard(heard), kept(kept) {
      isWeakReferenceIs(true);
    }
    void onZeroReferences() override {
      auto const device = notifier();
      ConnectionEndpoint::PtrConst const endpoint = device->connection();
      bool const linked = endpoint && endpoint->otherEndpoint() && endpoint->associatedEntity() == device;
      heard.push_back(std::string(device->name()) + (linked ? " linked" : " parted"));
      if (kept) kept->push_back(device);
    }
  };
  // The top, which the mount held last.
  class TopHook : public Dir::NotifieeConst {
  public:
    std::vector<std::string>& heard;
    explicit TopHook(std::vector<std::string>& heard) : heard(heard) { isWeakReferenceIs(true); }
    void onZeroReferences() override { heard.push_back("top with " + std::to_string(notifier()->entityPtrCount())); }
  };
  for (bool const keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "a hook keeps one" : "");
    std::vector<std::string> heard;
    std::vector<Inventory::PciDevice::PtrConst> kept;
    std::vector<Kiv::Ptr<Hook>> hooks;
    auto const topHook = make<TopHook>(heard);
    {
      auto peer = std::make_unique<PeerProcess>([&](PeerProcess& test) {
        auto const top = card(2);
        test.connection().offerIs("tree", top, GetParam());
        test.await();
      });
      auto mount = peer->connection().mountIs("tree", GetParam());
      ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));
      hooks.push_back(make<Hook>(heard, keeps ? &kept : nullptr));
      hooks.back()->notifierIs(mount->entity()->entity("device0"));
      hooks.push_back(make<Hook>(heard, nullptr));
      hooks.back()->notifierIs(mount->entity()->entity("device1"));
      topHook->notifierIs(mount->entity());
      peer->signal();
      EXPECT_TRUE(peer->finish());
    }
    EventLoop::runOnce();
    std::ranges::sort(heard);
    // What a hook keeps stays as it was, with all that it names; the top, which nothing names, goes.
    std::vector<std::string> const expected{"device0 linked", "device1 linked", "top with 3"};
    EXPECT_EQ(heard, expected);
    if (!keeps) continue;
    ASSERT_EQ(kept.size(), 1U);
    auto const endpoint = kept[0]->connection();
    ASSERT_TRUE(endpoint && endpoint->otherEndpoint());
    auto const bridge = dynamicCast<Inventory::PciBridge>(endpoint->otherEndpoint()->associatedEntity());
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->bus()->connectionCount(), 2U);
    // What the hook kept is this end's own now, and its code's to part.
    for (auto const& [id, end] : bridge->bus()->connectionIterator()) {
      auto const device = dynamicCast<Inventory::PciDevice>(end->otherEndpoint()->associatedEntity());
      unlink(device->connection());
      unlink(end);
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

// While the mirror is cut off, the source takes a device out and parts its endpoint. After the reconnect the sweep
// takes the device's copy out while the bus's endpoint still names the copy of its endpoint, which names the device
// back; the endpoint's new value comes later in the same pass, and then nothing reaches the two any longer.
TEST_P(Copies, WhatASweepTookOutGoesOnceTheRestOfThePassNoLongerNamesIt) {
  auto const top = card(2);
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(top, GetParam());
    WeakPtr<Entity> const device = mirror->entity("device0");
    WeakPtr<ConnectionEndpoint> const endpoint = mirror->entity<Inventory::PciDevice>("device0")->connection();
    pair.cut();
    auto const gone = top->entity<Inventory::PciDevice>("device0");
    unlink(gone->connection());
    unlink(top->entity<Inventory::PciBridge>("bridge")->bus()->connection(0));
    dynamicCast<Dir>(top)->entityPtrDel("device0");
    pair.reconnect();
    pair.settle();
    ASSERT_EQ(describe({mirror}), describe({top}));
    EXPECT_FALSE(device.ptr());
    EXPECT_FALSE(endpoint.ptr());
  }
  partCard(top);
}

// The source takes a device out while the bus's endpoint still names the device's endpoint, which the source therefore
// keeps. After a reconnect the endpoint is in no tree that the mirror mounts, so the bus's endpoint names nothing
// there, and the copies of the device and its endpoint, which name each other and the bus's endpoint, go with the rest.
TEST_P(Copies, ACopyThatAReferenceNoLongerReachesAfterAReconnectGoes) {
  auto const top = card(2);
  auto const gone = top->entity<Inventory::PciDevice>("device0");
  std::vector<WeakPtr<Entity>> copies;
  {
    auto const source = make<Connection>("mirror");
    auto const mirrorEnd = make<Connection>("source");
    auto const connect = [&] {
      auto [one, other] = socketPair(true);
      source->socketIs(std::move(one));
      mirrorEnd->socketIs(std::move(other));
    };
    connect();
    source->offerIs("tree", top, GetParam());
    auto mount = mirrorEnd->mountIs("tree", GetParam());
    ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));
    for (char const* const name : {"bridge", "device0", "device1"}) copies.emplace_back(mount->entity()->entity(name));
    dynamicCast<Dir>(top)->entityPtrDel("device0");
    EventLoop::runUntilIdle();
    connect();
    ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));
    EventLoop::runUntilIdle();
    EXPECT_EQ(describe({mount->entity()}), describe({top}));
    mount = nullptr;
  }
  EventLoop::runUntilIdle();
  for (auto const& copy : copies) EXPECT_FALSE(copy.ptr());
  unlink(gone->connection());
  partCard(top);
}

// B mirrors A's card, and its own tree, which C mounts, names the copy. A restarts with a device fewer: the sweep at B
// takes out the device's copies, which name each other, and B, which only relays them to C, lets them go at both ends.
TEST_P(Copies, ACopyThatAnotherPeerMirrorsFromThisEndGoesAtBothEndsWhenASweepTakesItOut) {
  auto const connect = [](Connection& one, Connection& other) {
    auto [first, second] = socketPair(true);
    one.socketIs(std::move(first));
    other.socketIs(std::move(second));
  };
  auto const full = card(3);
  auto const fewer = card(2);
  std::vector<WeakPtr<Entity>> copies;
  {
    auto aToB = make<Connection>("b");
    auto const bToA = make<Connection>("a");
    auto const bToC = make<Connection>("c");
    auto const cToB = make<Connection>("b");
    connect(*aToB, *bToA);
    connect(*bToC, *cToB);
    aToB->offerIs("card", full, GetParam());
    auto const sets = make<Inventory::DependentDir>("sets");
    bToC->offerIs("sets", sets);
    auto const cardAtB = mounted(*bToA, "card", GetParam());
    sets->dependentSetIs(1)->providerIs(cardAtB);
    auto const setsAtC = mounted<Inventory::DependentDir>(*cToB, "sets");
    ASSERT_TRUE(eventually([&] { return setsAtC->dependentSet(1) && setsAtC->dependentSet(1)->provider(); }));
    Entity::Ptr const cardAtC = setsAtC->dependentSet(1)->provider();
    ASSERT_TRUE(eventually([&] { return bool(cardAtC->entity("device2")); }));
    for (auto const& copy : {cardAtB, cardAtC}) {
      auto const device = copy->entity<Inventory::PciDevice>("device2");
      copies.emplace_back(device);
      copies.emplace_back(device->connection());
    }

    aToB = make<Connection>("b");
    aToB->offerIs("card", fewer, GetParam());
    connect(*aToB, *bToA);
    ASSERT_TRUE(eventually([&] { return !cardAtB->entity("device2") && !cardAtC->entity("device2"); }));
    EventLoop::runUntilIdle();
    EXPECT_EQ(describe({cardAtB}), describe({fewer}));
    for (auto const& copy : copies) EXPECT_FALSE(copy.ptr());
    sets->dependentSet(1)->providerIs(nullptr);
  }
  partCard(full);
  partCard(fewer);
}

// The source parts and deletes linked members and makes them anew while its output is full, so that the collection
// goes whole and each member arrives in place of its former copy: the former copies, which name each other, go.
TEST_P(Copies, MembersThatArriveInPlaceOfOthersLetTheFormerCopiesGo) {
  auto const bogon = make<Fru::Bogon>("bogon");
  auto const linkAll = [&](U32 from, U32 to) {
    for (U32 id = from; id < to; id += 2) {
      link(bogon->connectionHackIs(id), bogon, bogon->connectionHackIs(id + 1), bogon);
    }
  };
  // Each is parted and deleted in turn, so that it lives on at the source while its partner still names it.
  auto const dropAll = [&](U32 from, U32 to) {
    for (U32 id = from; id < to; ++id) {
      unlink(bogon->connectionHack(id));
      bogon->connectionHackDel(id);
    }
  };
  linkAll(0, 20);
  {
    auto const top = make<Dir>("top");
    top->entityPtrIs(bogon);
    MirroredPair pair(2048);
    auto const mirror = pair.mirror(top, GetParam())->entity<Fru::Bogon>("bogon");
    U32 gone = 0;
    for (U32 round = 0; round < 9; ++round) {
      std::vector<WeakPtr<ConnectionEndpoint>> former;
      for (auto const& [id, endpoint] : mirror->connectionHackIterator()) former.emplace_back(endpoint);
      if (round % 3 == 0) dropAll(0, 20);
      linkAll(100, 400);
      dropAll(100, 400);
      if (round % 3 == 0) linkAll(0, 20);
      pair.settle();
      ASSERT_EQ(describe({mirror}), describe({bogon}));
      // A former copy that is still there is the member that its source is again.
      for (auto const& copy : former) {
        if (!copy.ptr()) {
          ++gone;
        } else {
          EXPECT_EQ(mirror->connectionHack(copy.ptr()->id()), copy.ptr()) << "round " << round;
        }
      }
    }
    EXPECT_GT(gone, 0U);
  }
  dropAll(0, 20);
}

// A reconnect lets go of every id, and so of every copy, and then finds them all still mounted.
TEST_P(Copies, AReconnectThatChangesNothingFreesNothingAndLeavesNothing) {
  for (Tree const& tree : trees) {
    SCOPED_TRACE(tree.name);
    auto const top = tree.make();
    {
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
    tree.part(top);
  }
}

INSTANTIATE_TEST_SUITE_P(Mirror, Copies, testing::Values(Access::readOnly, Access::writable),
                         [](auto const& info) { return info.param == Access::readOnly ? "ReadOnly" : "Writable"; });

} // namespace

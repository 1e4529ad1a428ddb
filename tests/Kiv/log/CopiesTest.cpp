// What a mirror keeps of the copies that a mount made, once the mount has ended or a sweep has taken copies out: what
// this end still reaches, exactly as it was, and nothing else, also where the copies name each other.
#include <Fru/HwPci.h>
#include <Fru/InvPci.h>
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <tests/support/Capture.h>
#include <tests/support/KeptTrees.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <random>
#include <string>
#include <thread>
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
  // Copies whose references the log cannot account for are kept, and told: in these tests, that is a fault.
  void TearDown() override {
    for (std::string const& message : log_.messages)
      EXPECT_EQ(message.find("KIV_COPIES_MISCOUNTED"), std::string::npos) << message;
  }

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

private:
  LogCapture log_;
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

// A dependent set names a card that lies in no tree, so the card travels by reference alone. Each reconnect, and each
// restart of the source, with the card and without it in turn, gives the mirror a new copy of it; the former one,
// whose endpoints name each other, goes.
TEST_P(Copies, ACardThatOnlyAReferenceReachesLeavesNothingAcrossReconnectsAndRestarts) {
  Access const access = GetParam();
  {
    auto const sets = make<Inventory::DependentDir>("sets");
    auto const provider = card(3);
    sets->dependentSetIs(1)->providerIs(provider);
    MirroredPair pair;
    auto const mirror = pair.mirror(sets, access);
    std::string const described = describe({mirror, mirror->dependentSet(1)->provider()});
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    for (U32 round = 0; round < 4; ++round) {
      pair.reconnect();
      pair.settle();
      EXPECT_EQ(describe({mirror, mirror->dependentSet(1)->provider()}), described);
      EXPECT_EQ(VFPtrInterface::liveObjects(), before) << "round " << round;
    }
    sets->dependentSet(1)->providerIs(nullptr);
    partCard(provider);
  }

  // Counted at the mirror alone, whose source restarts in a process of its own.
  auto const source = [&](bool withCard, Connection* survivor) {
    return std::make_unique<PeerProcess>([=](PeerProcess& test) {
      if (survivor) survivor->socketIs({});
      auto const sets = make<Inventory::DependentDir>("sets");
      auto const provider = card(3);
      if (withCard) sets->dependentSetIs(1)->providerIs(provider);
      test.connection().offerIs("sets", sets, access);
      test.signal(describe({sets}));
      test.await();
    });
  };
  EventLoop::runOnce();
  U32 const beforeMount = VFPtrInterface::liveObjects();
  auto peer = source(true, nullptr);
  Kiv::Ptr<Connection> mirrorEnd = &peer->connection();
  auto mount = mirrorEnd->mountIs("sets", access);
  peer->await();
  ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));
  std::optional<U32> withCard, withoutCard;
  for (bool const card : {false, true, false, true, false, true}) {
    SCOPED_TRACE(card ? "with the card" : "without it");
    auto next = source(card, mirrorEnd.ptr());
    std::string const described = next->await();
    peer.reset();
    mirrorEnd->socketIs(next->takeSocket());
    peer = std::move(next);
    ASSERT_TRUE(eventually([&] { return mount->synchronized() && describe({mount->entity()}) == described; }));
    EventLoop::runOnce();
    auto& count = card ? withCard : withoutCard;
    if (!count) count = VFPtrInterface::liveObjects();
    EXPECT_EQ(VFPtrInterface::liveObjects(), *count);
  }
  peer->signal();
  EXPECT_TRUE(peer->finish());
  peer.reset();
  mount = nullptr;
  mirrorEnd = nullptr;
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), beforeMount);
}

/// Holds a copy as an agent's reactor does: its notifiee keeps it alive.
class Reactor : public Entity::NotifieeConst {};

// This end's code (the top and a member), a reactor and an iterator each hold part of a mirrored tree while its source
// hangs up, and let go of it afterwards, in every order. What is still held stays whole, and once the last has let go,
// nothing is left.
TEST_P(Copies, WhatThisEndsCodeHeldGoesOnceTheLastHolderLetsGoInAnyOrder) {
  std::vector<U32> order{0, 1, 2, 3};
  // The first round makes what the process keeps for good, such as the records of the types, and is not counted.
  bool warmUp = true;
  do {
    SCOPED_TRACE(format("let go in the order %u %u %u %u", order[0], order[1], order[2], order[3]));
    U32 const before = VFPtrInterface::liveObjects();
    auto peer = std::make_unique<PeerProcess>([&](PeerProcess& test) {
      auto const top = agentsTree();
      test.connection().offerIs("tree", top, GetParam());
      test.signal(describe({top}));
      test.await();
    });
    std::string const source = peer->await();
    auto mount = peer->connection().mountIs("tree", GetParam());
    ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));
    Entity::Ptr top = mount->entity();
    Entity::Ptr member = top->entity("bogon");
    std::string const memberBefore = describe({member});
    auto reactor = make<Reactor>();
    reactor->notifierIs(top->entity<Fru::Bogon>("bogon")->connectionHack(2));
    std::optional record(top->entity<Inventory::DependentDir>("inner/dependents")->dependentSetMapIterator());
    peer->signal();
    EXPECT_TRUE(peer->finish());
    peer.reset();
    mount = nullptr;
    for (U32 const holder : order) {
      EventLoop::runOnce();
      if (top) {
        EXPECT_EQ(describe({top}), source);
      }
      if (member) {
        EXPECT_EQ(describe({member}), memberBefore);
      }
      switch (holder) {
        case 0: top = nullptr; break;
        case 1: member = nullptr; break;
        case 2: reactor = nullptr; break;
        default: record.reset(); break;
      }
    }
    EventLoop::runOnce();
    if (!warmUp) {
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    }
  } while (std::exchange(warmUp, false) || std::ranges::next_permutation(order).found);
}

using EndHook = EndHookOf<ConnectionEndpoint>;

// While the mirror is cut off, the source takes out two members that name each other. After the reconnect their copies
// end together, and the hook of one changes the source and serves the event loop meanwhile, which brings the changes
// to the mirror while the copies end.
TEST_P(Copies, AHookThatServesTheEventLoopWhileCopiesEndTogetherFindsTheLogConsistent) {
  for (U32 const changes : {5, 200, 2000}) {
    SCOPED_TRACE(format("%u changes", changes));
    auto const bogon = make<Fru::Bogon>("bogon");
    link(bogon->connectionHackIs(1), bogon, bogon->connectionHackIs(2), bogon);
    bogon->connectionHackIs(3)->otherEndpointIs(bogon->connectionHack(1));
    {
      MirroredPair pair(2048);
      auto const mirror = pair.mirror(bogon, GetParam());
      auto const hook = make<EndHook>([&](ConnectionEndpoint const&) {
        for (U32 id = 10; id < 10 + changes; ++id) bogon->connectionHackIs(id);
        EventLoop::runUntilIdle();
      });
      hook->notifierIs(mirror->connectionHack(1));
      pair.cut();
      bogon->connectionHack(3)->otherEndpointIs(nullptr);
      auto const one = bogon->connectionHack(1);
      bogon->connectionHackDel(1);
      bogon->connectionHackDel(2);
      pair.reconnect();
      pair.settle();
      EXPECT_EQ(hook->heard, 1U);
      EXPECT_EQ(describe({mirror}), describe({bogon}));
      unlink(one);
    }
  }
}

// A hook of one copy takes another that it names, which names it back, and so keeps both as they stand after the
// hooks, whether a sweep takes them out or the mount ends; they go once the hook's holder lets go.
TEST_P(Copies, WhatAHookKeepsOfCopiesThatEndTogetherIsWhole) {
  for (bool const mountEnds : {false, true}) {
    SCOPED_TRACE(mountEnds ? "the mount ends" : "a sweep takes them out");
    auto const bogon = make<Fru::Bogon>("bogon");
    auto const one = bogon->connectionHackIs(1);
    auto const two = bogon->connectionHackIs(2);
    link(one, bogon, two, bogon);
    ConnectionEndpoint::Ptr kept;
    WeakPtr<ConnectionEndpoint> copies[2];
    auto const takesTheOther = make<EndHook>([&](ConnectionEndpoint const& a) {
      kept = a.otherEndpoint();
      const_cast<ConnectionEndpoint&>(a).otherEndpointIs(nullptr);
    });
    auto const other = make<EndHook>(nullptr);
    {
      MirroredPair pair;
      {
        auto const mirror = pair.mirror(bogon, GetParam());
        copies[0] = mirror->connectionHack(1);
        copies[1] = mirror->connectionHack(2);
        takesTheOther->notifierIs(copies[0].lock());
        other->notifierIs(copies[1].lock());
      }
      if (!mountEnds) {
        bogon->connectionHackDelAll();
        pair.settle();
        EventLoop::runOnce();
      }
    }
    EventLoop::runOnce();
    ASSERT_TRUE(kept);
    EXPECT_EQ(takesTheOther->heard, 1U);
    EXPECT_EQ(other->heard, 1U);
    // The copy that the hook took still names the one that it came from, which is as the hook left it.
    EXPECT_EQ(kept->id(), 2U);
    ASSERT_TRUE(kept->otherEndpoint());
    EXPECT_EQ(kept->otherEndpoint()->id(), 1U);
    EXPECT_FALSE(kept->otherEndpoint()->otherEndpoint());
    EXPECT_TRUE(kept->associatedEntity());
    EXPECT_EQ(copies[0].ptr(), kept->otherEndpoint().ptr());
    kept = nullptr;
    EventLoop::runOnce();
    EXPECT_FALSE(copies[0].ptr());
    EXPECT_FALSE(copies[1].ptr());
    unlink(one);
    unlink(two);
  }
}

using EntityEndHook = EndHookOf<Entity>;

// Copies that end together hear of it as they stand: a hook reads the parent of its copy, and its full name, as while
// the mount stood; and a hook that locks a weak pointer to another copy of a ring of three and keeps it keeps all three
// whole.
TEST_P(Copies, AHookReadsTheCopiesThatEndWithItAsTheyStand) {
  {
    SCOPED_TRACE("a child reads its parent");
    // The child names the top, and so they end together.
    auto const top = make<Dir>("t");
    auto const child = make<Fru::Bogon>("n1");
    top->entityPtrIs(child);
    child->connectionHackIs(1)->associatedEntityIs(top);
    std::string before, read;
    auto const hook = make<EntityEndHook>([&](Entity const& copy) {
      Entity::PtrConst const parent = copy.parent();
      read = format("%s %s", parent ? parent->name().c_str() : "null", copy.fullName().c_str());
    });
    {
      MirroredPair pair;
      auto const mirror = pair.mirror(top, GetParam());
      Entity::Ptr const copy = mirror->entity("n1");
      ASSERT_TRUE(copy);
      before = format("%s %s", mirror->name().c_str(), copy->fullName().c_str());
      hook->notifierIs(copy);
    }
    EventLoop::runOnce();
    EXPECT_EQ(hook->heard, 1U);
    EXPECT_EQ(read, before);
    child->connectionHack(1)->associatedEntityIs(nullptr);
  }
  {
    SCOPED_TRACE("a member of a ring keeps another");
    auto const bogon = make<Fru::Bogon>("bogon");
    for (U32 id = 1; id <= 3; ++id) bogon->connectionHackIs(id);
    for (U32 id = 1; id <= 3; ++id) bogon->connectionHack(id)->otherEndpointIs(bogon->connectionHack(id % 3 + 1));
    WeakPtr<ConnectionEndpoint> copies[3];
    ConnectionEndpoint::Ptr kept;
    bool saved = false;
    auto const hook = make<EndHook>([&](ConnectionEndpoint const&) {
      if (!std::exchange(saved, true)) kept = copies[1];
    });
    {
      MirroredPair pair;
      auto const mirror = pair.mirror(bogon, GetParam());
      for (U32 id = 1; id <= 3; ++id) copies[id - 1] = mirror->connectionHack(id);
      hook->notifierIs(copies[0].lock());
    }
    EventLoop::runOnce();
    ASSERT_TRUE(kept);
    EXPECT_EQ(hook->heard, 1U);
    EXPECT_EQ(kept->id(), 2U);
    ASSERT_TRUE(kept->otherEndpoint());
    EXPECT_EQ(kept->otherEndpoint()->id(), 3U);
    ASSERT_TRUE(kept->otherEndpoint()->otherEndpoint());
    EXPECT_EQ(kept->otherEndpoint()->otherEndpoint()->id(), 1U);
    EXPECT_EQ(kept->otherEndpoint()->otherEndpoint().ptr(), copies[0].ptr());
    // Once the hook's code lets go of what it kept, the ring goes by the next turn, and the copy hears of it again.
    kept = nullptr;
    EventLoop::runOnce();
    for (auto const& copy : copies) EXPECT_FALSE(copy.lock());
    EXPECT_EQ(hook->heard, 2U);
    for (U32 id = 1; id <= 3; ++id) bogon->connectionHack(id)->otherEndpointIs(nullptr);
  }
}

// An entity of this end's that only a copy holds ends while the copies let go of each other. Its hook finds, through
// a weak pointer, none of the copies half emptied.
TEST_P(Copies, AnEntityThatOnlyACopyHeldFindsNoCopyHalfEmptiedAsItEnds) {
  auto const bogon = make<Fru::Bogon>("bogon");
  auto const one = bogon->connectionHackIs(1);
  auto const two = bogon->connectionHackIs(2);
  link(one, bogon, two, bogon);
  WeakPtr<ConnectionEndpoint> copy;
  std::vector<std::string> found;
  ConnectionEndpoint::Ptr kept;
  auto const hook = make<EndHook>([&](ConnectionEndpoint const&) {
    ConnectionEndpoint::Ptr const reached = copy;
    found.push_back(!reached ? "none" : reached->otherEndpoint() ? "whole" : "emptied");
    kept = reached;
  });
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(bogon, GetParam());
    copy = mirror->connectionHack(2);
    // This end's own, held by the copy of the first endpoint alone.
    auto const own = make<ConnectionEndpoint>(7);
    hook->notifierIs(own);
    mirror->connectionHack(1)->associatedEntityIs(own);
    pair.settle();
    bogon->connectionHackDelAll();
    pair.settle();
  }
  EventLoop::runOnce();
  EXPECT_EQ(found, std::vector<std::string>{"none"});
  EXPECT_FALSE(kept);
  EXPECT_FALSE(copy.ptr());
  unlink(one);
  unlink(two);
}

/// A cycle at a mirror that runs through an endpoint of this end's own: how the agent makes it with the copy of a
/// bogon, and whether the source takes the bogon out while the mount lives.
struct OwnCycle {
  char const* name;
  ConnectionEndpoint::Ptr (*make)(Fru::Bogon& copy);
  bool sourceTakesItOut;
};

ConnectionEndpoint::Ptr ownUnder(Fru::Bogon& copy) {
  auto const own = copy.connectionHackIs(9);
  own->associatedEntityIs(&copy);
  return own;
}

OwnCycle const ownCycles[] = {
    {"this end's endpoint under the copy names it", ownUnder, false},
    {"this end's endpoint names a copy that names it back",
     [](Fru::Bogon& copy) {
       auto const own = make<ConnectionEndpoint>(9);
       own->associatedEntityIs(copy.connectionHack(1));
       copy.connectionHack(1)->associatedEntityIs(own);
       return own;
     },
     false},
    {"the source takes out the copy that this end's endpoint lies under and names", ownUnder, true},
};

// A cycle through an entity of this end's own keeps the copies that it reaches, as a cycle through the agent's own
// entities does at a source: after the mount has ended, or while it lives where the source has taken the copies out.
// They stay as they were, and go once the agent clears the link of its endpoint.
TEST_P(Copies, ACycleThroughAnEntityOfThisEndsKeepsTheCopiesThatItReachesUntilTheAgentBreaksIt) {
  auto const once = [&](OwnCycle const& cycle, bool counted) {
    SCOPED_TRACE(cycle.name);
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    auto peer = std::make_unique<PeerProcess>([&](PeerProcess& test) {
      auto const top = make<Dir>("top");
      auto bogon = make<Fru::Bogon>("bogon");
      top->entityPtrIs(bogon);
      link(bogon->connectionHackIs(1), bogon, bogon->connectionHackIs(2), bogon);
      test.connection().offerIs("tree", top, GetParam());
      if (test.await() != "take it out") return;
      // As an agent does, the source parts its own endpoints before it lets go of them.
      for (U32 const id : {1, 2}) unlink(bogon->connectionHack(id));
      bogon = nullptr;
      top->entityPtrDel("bogon");
      test.await();
    });
    auto mount = peer->connection().mountIs("tree", GetParam());
    ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));
    std::optional<WeakPtr<Fru::Bogon>> copy;
    std::optional<WeakPtr<ConnectionEndpoint>> own;
    {
      auto const bogon = mount->entity()->entity<Fru::Bogon>("bogon");
      own.emplace(cycle.make(*bogon));
      copy.emplace(bogon);
    }
    EventLoop::runUntilIdle();
    auto const endMount = [&] {
      peer->signal();
      EXPECT_TRUE(peer->finish());
      peer.reset();
      mount = nullptr;
    };
    std::string described;
    if (cycle.sourceTakesItOut) {
      peer->signal("take it out");
      ASSERT_TRUE(eventually([&] { return !mount->entity()->entity("bogon"); }));
      described = describe({copy->lock()});
    } else {
      described = describe({copy->lock()});
      endMount();
    }
    EventLoop::runOnce();
    // Where the source took the bogon out, the mount goes on, and stays in step.
    if (cycle.sourceTakesItOut) {
      ASSERT_TRUE(mount);
      EXPECT_TRUE(mount->synchronized());
    } else {
      EXPECT_FALSE(mount);
    }
    ASSERT_TRUE(copy->ptr());
    ASSERT_TRUE(own->ptr());
    EXPECT_EQ(describe({copy->lock()}), described);

    // The agent breaks the cycle as it does at a source. Where the source took the bogon out, a writable mirror's
    // endpoint kept the source's bogon there in the same way, and the session still names it: what the mirror clears
    // reaches the source too, and lets both go.
    own->lock()->associatedEntityIs(nullptr);
    EXPECT_TRUE(eventually([&] { return !copy->ptr(); }));
    EXPECT_FALSE(own->ptr());
    if (mount) endMount();
    copy.reset();
    own.reset();
    EventLoop::runOnce();
    if (counted) {
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    }
  };
  // The first round makes what the process keeps for good, such as the records of the types, and is not counted.
  once(ownCycles[0], false);
  for (OwnCycle const& cycle : ownCycles) once(cycle, true);
}

// Each member names the next, and this end's code holds the first when the mount ends: the rest stays whole, and once
// the code lets go, the chain ends one after the other, however long it is.
TEST_P(Copies, ALongChainOfCopiesThatTheCodeHeldEndsWithoutRunningOutOfStack) {
  // The sanitized builds mirror copies many times slower; their frames are larger too, so that a tenth of the chain
  // still needs several times the stack below if one end ran within another.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  U32 const length = 10'000;
#else
  U32 const length = 100'000;
#endif
  auto const bogon = make<Fru::Bogon>("bogon");
  for (U32 id = length; id-- > 0;) {
    bogon->connectionHackIs(id)->associatedEntityIs(id + 1 < length ? bogon->connectionHack(id + 1) : nullptr);
  }
  WeakPtr<ConnectionEndpoint> tail;
  ConnectionEndpoint::Ptr head;
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(bogon, GetParam());
    head = mirror->connectionHack(0);
    tail = mirror->connectionHack(length - 1);
  }
  EventLoop::runOnce();
  ASSERT_TRUE(tail.ptr());
  EXPECT_EQ(tail.ptr()->id(), length - 1);
  // On a thread whose stack is far too small for one end within another down the chain.
  VFPtrInterface::enableThreadSafePointers = true;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 << 10);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* held) -> void* { return *static_cast<ConnectionEndpoint::Ptr*>(held) = nullptr, nullptr; },
                &head),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  VFPtrInterface::enableThreadSafePointers = false;
  EXPECT_FALSE(head);
  EXPECT_FALSE(tail.ptr());
  for (U32 id = 0; id < length; ++id) bogon->connectionHack(id)->associatedEntityIs(nullptr);
}

// Another thread holds a device's copy when the mount ends, and lets go of it later: the copies that it named go once
// the event loop turns, and the thread's release wakes it, also where threads came to share counts only once the mount
// had ended (first, as no thread has woken the loop in this process before).
TEST_P(Copies, ACopyThatAnotherThreadLetsGoOfLastGoes) {
  auto const top = card(2);
  for (bool const sharedBefore : {false, true}) {
    SCOPED_TRACE(sharedBefore ? "threads share counts before the mount" : "once it has ended");
    VFPtrInterface::enableThreadSafePointers = sharedBefore;
    WeakPtr<Entity> bridge;
    {
      Entity::Ptr device;
      {
        MirroredPair pair;
        auto const mirror = pair.mirror(top, GetParam());
        device = mirror->entity("device0");
        bridge = mirror->entity("bridge");
      }
      EventLoop::runOnce();
      ASSERT_TRUE(bridge.ptr());
      VFPtrInterface::enableThreadSafePointers = true;
      std::jthread const thread([device = std::move(device)]() mutable { device = nullptr; });
    }
    EXPECT_TRUE(eventually([&] { return !bridge.ptr(); }));
    VFPtrInterface::enableThreadSafePointers = false;
  }
  partCard(top);
}

/// How many rounds a test under load runs: FRU_LOAD_ROUNDS, for a longer run by hand, or `rounds`.
U32 loadRounds(U32 rounds) {
  char const* const given = std::getenv("FRU_LOAD_ROUNDS");
  return given ? static_cast<U32>(std::strtoul(given, nullptr, 10)) : rounds;
}

// Four threads hold copies of an ended mount (three endpoints that name each other in a ring, one that names itself,
// one that names nothing), read them and let go of them in orders of their own while the event loop turns and lets go
// of its own. No copy ends while a thread holds it, each hook hears once of its copy's end, and nothing stays.
TEST_P(Copies, ThreadsThatShareCopiesOfAnEndedMountWithTheLoopEndEachOnce) {
  U32 const rounds = loadRounds(200);
  constexpr U32 threads = 4;
  auto const bogon = make<Fru::Bogon>("bogon");
  for (U32 id = 1; id <= 5; ++id) bogon->connectionHackIs(id);
  bogon->connectionHack(1)->otherEndpointIs(bogon->connectionHack(2));
  bogon->connectionHack(2)->otherEndpointIs(bogon->connectionHack(3));
  bogon->connectionHack(3)->otherEndpointIs(bogon->connectionHack(1));
  bogon->connectionHack(4)->otherEndpointIs(bogon->connectionHack(4));
  std::mt19937 random(7);
  for (bool const sharedBefore : {true, false}) {
    for (bool const hooked : {false, true}) {
      SCOPED_TRACE(format("threads share counts %s the mount, %s", sharedBefore ? "before" : "after",
                          hooked ? "with hooks" : "without"));
      // The first round makes what the process keeps for good, such as the records of the types, and is not counted.
      for (U32 round = 0; round <= rounds; ++round) {
        U32 const before = VFPtrInterface::liveObjects();
        VFPtrInterface::enableThreadSafePointers = sharedBefore;
        std::vector<ConnectionEndpoint::Ptr> copies;
        std::vector<Kiv::Ptr<EndHook>> hooks;
        {
          MirroredPair pair;
          auto const mirror = pair.mirror(bogon, GetParam());
          for (U32 id = 1; id <= 5; ++id) copies.push_back(mirror->connectionHack(id));
          for (auto const& copy : copies) {
            if (!hooked) break;
            // Reads what the copy names as it hears, on whatever thread that is.
            hooks.push_back(make<EndHook>([](ConnectionEndpoint const& copy) {
              // The ring's members name the next, the fourth names itself, and the fifth nothing.
              U32 const named[] = {0, 2, 3, 1, 4, 0};
              ConnectionEndpoint::PtrConst const other = copy.otherEndpoint();
              EXPECT_EQ(other ? other->id() : 0, named[copy.id()]);
            }));
            hooks.back()->notifierIs(copy);
          }
        }
        VFPtrInterface::enableThreadSafePointers = true;
        std::atomic<U32> done = 0;
        {
          std::vector<std::jthread> workers;
          for (U32 worker = 0; worker < threads; ++worker) {
            std::vector<ConnectionEndpoint::Ptr> held = copies;
            std::ranges::shuffle(held, random);
            workers.emplace_back([held = std::move(held), &done]() mutable {
              for (auto& copy : held) {
                ConnectionEndpoint::PtrConst const other = copy->otherEndpoint();
                EXPECT_EQ(bool(other), copy->id() <= 4);
                copy = nullptr;
              }
              ++done;
            });
          }
          std::ranges::shuffle(copies, random);
          for (auto& copy : copies) {
            copy = nullptr;
            EventLoop::runOnce();
          }
          while (done < threads) EventLoop::runOnce(0.001);
        }
        if (round == 0) {
          EventLoop::runUntilIdle();
        } else {
          ASSERT_TRUE(eventually([&] { return VFPtrInterface::liveObjects() == before + hooks.size(); }))
              << "round " << round << ": " << VFPtrInterface::liveObjects() << " objects, " << before << " before";
        }
        VFPtrInterface::enableThreadSafePointers = false;
        for (auto const& hook : hooks) ASSERT_EQ(hook->heard, 1U) << "round " << round;
      }
    }
  }
  for (U32 id = 1; id <= 5; ++id) bogon->connectionHack(id)->otherEndpointIs(nullptr);
}

/// Mirrors a tree of the same types once, so that what the process keeps for good, such as the records of the types,
/// is made before a test counts.
void warmUp(Entity::Ptr const& tree, Access access) {
  MirroredPair().mirror(tree, access);
  EventLoop::runUntilIdle();
}

// Each member names the next, and this end's code lets go of the first once the mount has ended: the chain ends one
// after the other, and past a depth of ends those further down end once the ends above them are over. Two of those
// whose ends are put off hear in turn, and the first links the other, which nothing else names, into a cycle of its own
// and serves the event loop: that copy ends once, when nothing holds it any longer.
TEST_P(Copies, ACopyWhoseEndIsPutOffAndThatAHookLinksIntoACycleEndsOnce) {
  U32 const length = 300;
  U32 const put = 63; // Its end is the 64th under way, so those that it names end later.
  U32 const aside = 1000;
  auto const bogon = make<Fru::Bogon>("bogon");
  for (U32 id = length; id-- > 0;) {
    bogon->connectionHackIs(id)->associatedEntityIs(id + 1 < length ? bogon->connectionHack(id + 1) : nullptr);
  }
  bogon->connectionHack(put)->otherEndpointIs(bogon->connectionHackIs(aside));
  warmUp(make<Fru::Bogon>("warm"), GetParam());
  U32 const before = VFPtrInterface::liveObjects();
  {
    ConnectionEndpoint::Ptr head;
    WeakPtr<ConnectionEndpoint> later[2];
    std::vector<Kiv::Ptr<EndHook>> hooks;
    {
      MirroredPair pair;
      auto const mirror = pair.mirror(bogon, GetParam());
      head = mirror->connectionHack(0);
      later[0] = mirror->connectionHack(put + 1);
      later[1] = mirror->connectionHack(aside);
      for (U32 const one : {0, 1}) {
        hooks.push_back(make<EndHook>([&later, other = 1 - one](ConnectionEndpoint const&) {
          if (ConnectionEndpoint::Ptr copy = later[other]) {
            copy->otherEndpointIs(copy);
            copy = nullptr;
            EventLoop::runUntilIdle();
          }
        }));
        hooks.back()->notifierIs(later[one].lock());
      }
    }
    EventLoop::runUntilIdle();
    ASSERT_TRUE(later[0].ptr() && later[1].ptr());
    head = nullptr;
    // What the cycle keeps goes by the next turn.
    EventLoop::runOnce();
    EXPECT_FALSE(later[0].ptr());
    EXPECT_FALSE(later[1].ptr());
    for (auto const& hook : hooks) EXPECT_EQ(hook->heard, 1U);
  }
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (U32 id = 0; id < length; ++id) bogon->connectionHack(id)->associatedEntityIs(nullptr);
  bogon->connectionHack(put)->otherEndpointIs(nullptr);
}

// This end's code keeps a card of more than a few copies once its mount has ended, so that they settle, and lets go
// of it later: a hook that keeps a device's copy as they end together keeps it whole, and once the hook lets go, that
// copy and all that it kept go when the loop next turns.
TEST_P(Copies, WhatAHookSavesOfAKeptTreeGoesOnceTheHookLetsGo) {
  auto const top = card(6);
  auto const warm = card(1);
  warmUp(warm, GetParam());
  partCard(warm);
  U32 const before = VFPtrInterface::liveObjects();
  {
    Entity::Ptr kept;
    Inventory::PciDevice::PtrConst saved;
    bool once = false;
    auto const hook = make<EndHook>([&](ConnectionEndpoint const& endpoint) {
      if (!std::exchange(once, true)) saved = dynamicCast<Inventory::PciDevice const>(endpoint.associatedEntity());
    });
    {
      MirroredPair pair;
      kept = pair.mirror(top, GetParam());
      hook->notifierIs(kept->entity<Inventory::PciDevice>("device2")->connection());
    }
    EventLoop::runOnce();
    kept = nullptr;
    for (U32 turn = 0; turn < 2; ++turn) EventLoop::runOnce();
    ASSERT_TRUE(saved);
    EXPECT_EQ(hook->heard, 1U);
    EXPECT_TRUE(saved->connection() && saved->connection()->otherEndpoint());
    saved = nullptr;
    for (U32 turn = 0; turn < 2; ++turn) EventLoop::runOnce();
    // The saved copy heard again as it really ended.
    EXPECT_EQ(hook->heard, 2U);
    EXPECT_EQ(VFPtrInterface::liveObjects(), before + 1);
  }
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partCard(top);
}

/// Hears of the end of the dependent set that it watches, and then runs what it is given.
class SetHook : public Inventory::DependentSet::NotifieeConst {
public:
  explicit SetHook(std::function<void(Inventory::DependentSet&)> onEnd) : onEnd_(std::move(onEnd)) {
    isWeakReferenceIs(true);
  }
  void onZeroReferences() override {
    ++heard;
    if (onEnd_) onEnd_(const_cast<Inventory::DependentSet&>(*notifier()));
  }
  U32 heard = 0;

private:
  std::function<void(Inventory::DependentSet&)> onEnd_;
};

// As the copies of one ended mount end together, the hook of one points it at a copy of another ended mount, which
// this end's code held until then, and lets go of it: that copy has not heard of its end, and nothing else holds it.
// Each copy hears once, and all go.
TEST_P(Copies, AHookThatPointsItsCopyAtOneThatHasNotHeardOfItsEndHearsOnce) {
  // Two sets that name each other, in each of two trees.
  auto const tree = [](char const* name) {
    auto const sets = make<Inventory::DependentDir>(name);
    auto const one = sets->dependentSetIs(1);
    auto const two = sets->dependentSetIs(2);
    one->providerIs(two);
    two->providerIs(one);
    return sets;
  };
  auto const ending = tree("ending");
  auto const kept = tree("kept");
  auto const warm = tree("warm");
  warmUp(warm, GetParam());
  warm->dependentSet(1)->providerIs(nullptr);
  U32 const before = VFPtrInterface::liveObjects();
  {
    Inventory::DependentSet::Ptr held;
    std::vector<Kiv::Ptr<SetHook>> hooks;
    WeakPtr<Inventory::DependentSet> copies[3];
    {
      MirroredPair other;
      held = other.mirror(kept, GetParam())->dependentSet(1);
      copies[2] = held;
      MirroredPair pair;
      auto const endingCopy = pair.mirror(ending, GetParam());
      copies[0] = endingCopy->dependentSet(1);
      copies[1] = endingCopy->dependentSet(2);
      // The hook passes the code's hold on the other copy to its own, and so that copy is left unheard, among those
      // that end with it.
      hooks.push_back(make<SetHook>([&](Inventory::DependentSet& copy) {
        copy.providerIs(held);
        held = nullptr;
      }));
      hooks.push_back(make<SetHook>(nullptr));
      hooks.push_back(make<SetHook>(nullptr));
      for (U32 i = 0; i < 3; ++i) hooks[i]->notifierIs(copies[i].lock());
    }
    for (U32 turn = 0; turn < 4; ++turn) EventLoop::runOnce();
    for (U32 i = 0; i < 3; ++i) {
      EXPECT_FALSE(copies[i].ptr()) << i;
      EXPECT_EQ(hooks[i]->heard, 1U) << i;
    }
  }
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (auto const& sets : {ending, kept}) {
    sets->dependentSet(1)->providerIs(nullptr);
    sets->dependentSet(2)->providerIs(nullptr);
  }
}

/// Mounts `source` in this process and ends the mount while this end's code holds the top, and `member` if it is not
/// null, as a monitor keeps the last state of a source that has gone away. The loop has looked at the copies.
Fru::Bogon::Ptr keep(Fru::Bogon::Ptr const& source, Access access, ConnectionEndpoint::Ptr* member = nullptr) {
  Fru::Bogon::Ptr kept;
  {
    MirroredPair pair;
    kept = pair.mirror(source, access);
    if (member) *member = kept->connectionHack(0);
  }
  EventLoop::runUntilIdle();
  return kept;
}

/// The first mount makes what the process keeps for good, such as the records of the types.
void warmUpKeeping(Access access) {
  auto const small = bogonOf(2, true);
  keep(small, access);
  EventLoop::runOnce();
  partBogon(small);
}

// A monitor keeps the top of a tree whose mount has ended and reads through it once a turn, taking the top itself
// and a member. That changes nothing that reaches the copies, so the turns take and walk nothing; once the monitor
// lets go of the top, all of it goes by the next turn, walked about once.
TEST_P(Copies, ReadingAKeptTreeThroughItsTopWalksNothingAndLettingGoWalksItOnce) {
  warmUpKeeping(GetParam());
  constexpr U32 members = 10'000;
  auto const source = bogonOf(members, true);
  U32 const before = VFPtrInterface::liveObjects();
  auto kept = keep(source, GetParam());
  CollectorWork const reading;
  for (U32 turn = 0; turn < 1000; ++turn) {
    {
      Fru::Bogon::Ptr const top = kept;
      U32 const id = turn * 7919 % members;
      ASSERT_EQ(top->connectionHack(id)->otherEndpoint()->id(), (id + 1) % members);
    }
    EventLoop::runOnce();
  }
  EXPECT_EQ(reading.taken(), 0U);
  EXPECT_EQ(reading.walked(), 0U);
  CollectorWork const ending;
  kept = nullptr;
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  EXPECT_GE(ending.walked(), members);
  EXPECT_LE(ending.walked(), members + 2);
  partBogon(source);
}

// The monitor lets go of its only hold on the top and takes it back through a weak pointer before the loop turns: the
// copies are held all along, and so the looks walk nothing.
TEST_P(Copies, LettingGoOfAKeptTopAndTakingItBackBeforeTheLoopTurnsWalksNothing) {
  warmUpKeeping(GetParam());
  constexpr U32 members = 10'000;
  auto const source = bogonOf(members, true);
  U32 const before = VFPtrInterface::liveObjects();
  auto kept = keep(source, GetParam());
  {
    WeakPtr<Fru::Bogon> const weak = kept;
    CollectorWork const relocking;
    for (U32 turn = 0; turn < 1000; ++turn) {
      kept = nullptr;
      kept = weak;
      ASSERT_TRUE(kept);
      EventLoop::runOnce();
    }
    EXPECT_EQ(relocking.walked(), 0U);
    EXPECT_EQ(describe({kept}), describe({source}));
    kept = nullptr;
    EventLoop::runOnce();
    EXPECT_FALSE(weak.lock());
  }
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partBogon(source);
}

// Another kept tree stays while the monitor lets go of one: what it let go of goes by the next turn, its hooks hear in
// that turn, and the look walks what goes, not what stays.
TEST_P(Copies, AKeptTreeThatTheCodeLetsGoOfGoesByTheNextTurnWhateverElseItKeeps) {
  warmUpKeeping(GetParam());
  for (U32 const staying : {40, 4000}) {
    for (U32 const going : {40, 4000}) {
      SCOPED_TRACE(format("%u kept, %u let go of", staying, going));
      auto const stays = bogonOf(staying, true);
      auto const goes = bogonOf(going, true);
      auto other = keep(stays, GetParam());
      auto const hook = make<EndHook>(nullptr);
      U32 const before = VFPtrInterface::liveObjects();
      auto kept = keep(goes, GetParam());
      hook->notifierIs(kept->connectionHack(going / 2));
      CollectorWork const work;
      kept = nullptr;
      EventLoop::runOnce();
      EXPECT_EQ(hook->heard, 1U);
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      EXPECT_LE(work.walked(), going + 2);
      EXPECT_EQ(describe({other}), describe({stays}));
      other = nullptr;
      EventLoop::runOnce();
      partBogon(stays);
      partBogon(goes);
    }
  }
}

// The monitor holds the top and a member that names it, and lets go of the member: the top, which the monitor holds,
// holds the member's component whole, and so nothing is looked at.
TEST_P(Copies, LettingGoOfAMemberOfAKeptTreeWhoseTopIsHeldLooksAtNothing) {
  warmUpKeeping(GetParam());
  constexpr U32 members = 1000;
  auto const source = bogonOf(members, false);
  U32 const before = VFPtrInterface::liveObjects();
  ConnectionEndpoint::Ptr member;
  auto kept = keep(source, GetParam(), &member);
  CollectorWork const work;
  member = nullptr;
  EventLoop::runOnce();
  EXPECT_EQ(work.taken(), 0U);
  EXPECT_EQ(work.walked(), 0U);
  EXPECT_EQ(describe({kept}), describe({source}));
  kept = nullptr;
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partBogon(source);
}

// This end's own write takes two members that name each other, and the top, out of a kept tree: they go by the next
// turn, and what stays is as it was.
TEST_P(Copies, WhatThisEndsWriteCutsOutOfAKeptTreeGoesByTheNextTurn) {
  warmUpKeeping(GetParam());
  auto const source = bogonOf(40, false);
  link(source->connectionHack(0), source, source->connectionHack(1), source);
  auto const kept = keep(source, GetParam());
  WeakPtr<ConnectionEndpoint> const cut = kept->connectionHack(0);
  U32 const before = VFPtrInterface::liveObjects();
  kept->connectionHackDel(0);
  kept->connectionHackDel(1);
  EventLoop::runOnce();
  EXPECT_FALSE(cut.ptr());
  EXPECT_EQ(VFPtrInterface::liveObjects(), before - 2);
  for (U32 const id : {0, 1}) {
    unlink(source->connectionHack(id));
    source->connectionHackDel(id);
  }
  EXPECT_EQ(describe({kept}), describe({source}));
  partBogon(source);
}

// This end's own write changes a kept tree, and the monitor lets go of the top in the same turn: the whole tree goes by
// the next turn, whatever the write did, to a single reference or to a collection.
TEST_P(Copies, AKeptTreeWrittenAndLetGoOfInOneTurnGoesByTheNextTurn) {
  warmUpKeeping(GetParam());
  struct Write {
    char const* name;
    void (*write)(Fru::Bogon& top);
  };
  Write const writes[] = {
      {"a member names no other", [](Fru::Bogon& top) { top.connectionHack(3)->otherEndpointIs(nullptr); }},
      {"a member names no owner", [](Fru::Bogon& top) { top.connectionHack(3)->associatedEntityIs(nullptr); }},
      {"a member leaves", [](Fru::Bogon& top) { top.connectionHackDel(3); }},
  };
  auto const source = bogonOf(10, true);
  for (Write const& write : writes) {
    SCOPED_TRACE(write.name);
    U32 const before = VFPtrInterface::liveObjects();
    auto kept = keep(source, GetParam());
    write.write(*kept);
    kept = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  partBogon(source);
}

// The monitor takes a member once the kept tree has been looked at and lets go of the top: the member's hold keeps the
// tree, one component, whole; once the monitor lets go of the member too, the tree goes by the next turn.
TEST_P(Copies, AKeptTreeHeldThroughAMemberTakenLaterGoesOnceTheMemberIsLetGoOf) {
  warmUpKeeping(GetParam());
  auto const source = bogonOf(100, true);
  U32 const before = VFPtrInterface::liveObjects();
  auto kept = keep(source, GetParam());
  ConnectionEndpoint::Ptr member = kept->connectionHack(50);
  kept = nullptr;
  EventLoop::runOnce();
  {
    auto const top = dynamicCast<Fru::Bogon>(member->associatedEntity());
    ASSERT_TRUE(top);
    EXPECT_EQ(describe({top}), describe({source}));
  }
  EventLoop::runOnce();
  member = nullptr;
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partBogon(source);
}

// The monitor holds only the top, which nothing names: letting go of it ends it by its count, and its members, which
// name each other in pairs, go by the next turn.
TEST_P(Copies, WhatASettledCopyThatEndsByItsCountHeldGoesByTheNextTurn) {
  warmUpKeeping(GetParam());
  auto const source = make<Fru::Bogon>("bogon");
  for (U32 id = 0; id < 40; id += 2)
    link(source->connectionHackIs(id), source, source->connectionHackIs(id + 1), source);
  for (U32 id = 0; id < 40; ++id) source->connectionHack(id)->associatedEntityIs(nullptr);
  U32 const before = VFPtrInterface::liveObjects();
  auto kept = keep(source, GetParam());
  kept = nullptr;
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partBogon(source);
}

// An orphan that the peer has a directory of this end's adopt is a copy here, as all that the log makes for a peer is,
// also where this end relays its mirror of the directory from a source further on, and at that source. So once this
// end's directory lets go of it, it goes, although its endpoints name it and each other, and so do the copies further
// on. At the peer it is the agent's own, which the same endpoints keep until that agent parts them.
TEST(AnAdoptedOrphan, IsACopyThatGoesWithTheCopiesFurtherOnOnceTheDirectoryLetsGoOfIt) {
  for (bool const relays : {false, true}) {
    SCOPED_TRACE(relays ? "this end relays its mirror" : "this end is the source");
    // From the source to the peer that adopts.
    std::vector<Dir::Ptr> ends{make<Dir>("top")};
    std::vector<std::unique_ptr<MirroredPair>> pairs;
    for (U32 hop = 0; hop < (relays ? 2U : 1U); ++hop) {
      pairs.push_back(std::make_unique<MirroredPair>());
      ends.push_back(pairs.back()->mirror(ends.back(), Access::writable));
    }
    auto orphan = make<Fru::Bogon>("orphan");
    link(orphan->connectionHackIs(1), orphan, orphan->connectionHackIs(2), orphan);
    ends.back()->entityPtrIs(orphan);
    EventLoop::runUntilIdle();
    std::vector<WeakPtr<Entity>> copies;
    for (U32 end = 0; end + 1 < ends.size(); ++end) {
      auto const copy = ends[end]->entity("orphan");
      ASSERT_TRUE(copy);
      EXPECT_TRUE(copy->kivIsCopy());
      copies.emplace_back(copy);
    }
    EXPECT_FALSE(orphan->kivIsCopy());

    // A relay's directory is a writable mirror, which tells its source.
    ends[ends.size() - 2]->entityPtrDel("orphan");
    for (auto const& pair : pairs) pair->settle();
    EventLoop::runOnce();
    for (auto const& copy : copies) EXPECT_FALSE(copy.ptr());
    EXPECT_FALSE(ends.back()->entity("orphan"));
    WeakPtr<Fru::Bogon> const own(orphan);
    orphan = nullptr;
    EventLoop::runOnce();
    ASSERT_TRUE(own.ptr());
    for (U32 const id : {1, 2}) unlink(own.lock()->connectionHack(id));
    EXPECT_FALSE(own.ptr());
  }
}

// A directory that a mount was made into holds its top as an entry of its own, and so keeps the top and all that it
// reaches, as they were, once the mount has ended: until the entry goes, or another mount's top takes its place.
TEST_P(Copies, ADirectoryThatAMountWentIntoKeepsTheTreeUntilItsEntryGoesOrIsReplaced) {
  auto const into = make<Dir>("cards");
  auto const mountOnceInto = [&] {
    auto const source = card(2);
    std::string mirrored;
    {
      MirroredPair pair;
      pair.mirror(source, GetParam(), into);
      mirrored = describe({source});
    }
    // Its links are cycles of this end's own, which are the code's to break.
    partCard(source);
    return mirrored;
  };
  // The first connection makes what the process keeps for good.
  mountOnceInto();
  into->entityPtrDel("Linecard3");
  EventLoop::runUntilIdle();
  U32 const empty = VFPtrInterface::liveObjects();
  std::optional<U32> kept;
  for (int mount = 0; mount < 2; ++mount) {
    std::string const mirrored = mountOnceInto();
    EventLoop::runUntilIdle();
    {
      auto const top = into->entity("Linecard3");
      ASSERT_TRUE(top);
      EXPECT_EQ(describe({top}), mirrored);
      EXPECT_EQ(top->entity("bridge")->fullName(), "cards/Linecard3/bridge");
    }
    EventLoop::runUntilIdle();
    // The second top has taken the first one's place, and the first tree has gone.
    if (kept) {
      EXPECT_EQ(VFPtrInterface::liveObjects(), *kept);
    }
    kept = VFPtrInterface::liveObjects();
  }
  EXPECT_GT(*kept, empty);
  into->entityPtrDel("Linecard3");
  EventLoop::runUntilIdle();
  EXPECT_EQ(VFPtrInterface::liveObjects(), empty);
}

INSTANTIATE_TEST_SUITE_P(Mirror, Copies, testing::Values(Access::readOnly, Access::writable),
                         [](auto const& info) { return info.param == Access::readOnly ? "ReadOnly" : "Writable"; });

} // namespace

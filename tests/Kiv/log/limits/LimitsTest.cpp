// The limits of values on the attribute log. An entity's own code may store any number in a value that is not checked,
// and a mirror shows what its source holds; but what a peer writes into a tree that this end offers must lie within
// them.
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <tests/Kiv/log/limits/Optics.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>

#include <functional>
#include <span>

namespace {

using namespace Kiv;
using namespace Support;
using Inventory::DependentSet;
using Inventory::DependentStackPosition;
using Optics::Lane;
using Optics::Transceiver;

/// A number outside a type's limits that the source's own code stores, and another that a writable mirror writes.
struct OutOfLimits {
  char const* what;
  std::function<Entity::Ptr()> top;
  std::function<void(Entity&)> store;
  std::function<void(Entity&)> write;
  char const* refusal;
};

constexpr char const* laneRefusal = "Lane::value < 1 or > 8 not allowed";

Transceiver& transceiver(Entity& entity) { return dynamic_cast<Transceiver&>(entity); }

Entity::Ptr plainTransceiver() { return make<Transceiver>("sfp", Lane(1)); }

Optics::Route routeTo(U8 lane) {
  Optics::Route route;
  route.toIs(Lane(lane));
  return route;
}

Optics::Laser::Ptr standingBy(U8 lane) {
  auto const laser = make<Optics::Laser>(Lane(1));
  laser->standbyIs(Lane(lane));
  return laser;
}

Transceiver::Ptr withLaser(U8 lane) {
  auto const partner = make<Transceiver>("partner", Lane(1));
  partner->laserIs(Lane(lane));
  return partner;
}

void positionIs(Entity& entity, S64 position) {
  auto& set = dynamic_cast<DependentSet&>(entity);
  set.stackPositionIs(set.singletonDependent("spare"), DependentStackPosition(position));
}

OutOfLimits const cases[] = {
    {"a wrapper", plainTransceiver, [](Entity& e) { transceiver(e).activeIs(Lane(0)); },
     [](Entity& e) { transceiver(e).activeIs(Lane(9)); }, laneRefusal},
    {"a wrapper in a value", plainTransceiver, [](Entity& e) { transceiver(e).routeIs(routeTo(0)); },
     [](Entity& e) { transceiver(e).routeIs(routeTo(200)); }, laneRefusal},
    // The peer may not even name the key that the source holds.
    {"a key", plainTransceiver, [](Entity& e) { transceiver(e).powerIs(Lane(0), 1); },
     [](Entity& e) { transceiver(e).powerIs(Lane(0), 2); }, laneRefusal},
    {"a child's constructor value", plainTransceiver, [](Entity& e) { transceiver(e).laserIs(Lane(9)); },
     [](Entity& e) { transceiver(e).laserIs(Lane(0)); }, laneRefusal},
    {"the top's constructor value", [] { return make<Transceiver>("sfp", Lane(9)); }, [](Entity&) {},
     [](Entity& e) { transceiver(e).activeIs(Lane(0)); }, laneRefusal},
    {"the constructor value of an entity that a directory adopts", [] { return make<Dir>("optics"); },
     [](Entity& e) { dynamic_cast<Dir&>(e).entityPtrIs(make<Transceiver>("sfp", Lane(9))); },
     [](Entity& e) { dynamic_cast<Dir&>(e).entityPtrIs(make<Transceiver>("qsfp", Lane(0))); }, laneRefusal},
    // An entity that lies in no tree travels with what names it, and a peer's own brings its limits along.
    {"the constructor value of an entity that it names", plainTransceiver,
     [](Entity& e) { transceiver(e).watchedIs(make<Optics::Laser>(Lane(0))); },
     [](Entity& e) { transceiver(e).watchedIs(make<Optics::Laser>(Lane(77))); }, laneRefusal},
    {"an entity that it names as a key", plainTransceiver,
     [](Entity& e) { transceiver(e).lossIs(make<Optics::Laser>(Lane(0)), 1); },
     [](Entity& e) { transceiver(e).lossIs(make<Optics::Laser>(Lane(9)), 2); }, laneRefusal},
    {"a stack position",
     [] {
       auto const set = make<DependentSet>(1);
       set->singletonDependentIs("spare", "/board", "spare");
       return set;
     },
     [](Entity& e) { positionIs(e, -5); }, [](Entity& e) { positionIs(e, 4294967296); },
     "DependentStackPosition::value < DependentStackPosition::invalid or > DependentStackPosition::max not allowed"},
};

void expectMirrored(OutOfLimits const& each, bool offeredFirst) {
  SCOPED_TRACE(format("%s, stored %s the tree is offered", each.what, offeredFirst ? "after" : "before"));
  MirroredPair pair;
  auto const source = each.top();
  if (!offeredFirst) each.store(*source);
  Entity::Ptr mirror;
  ASSERT_NO_THROW(mirror = pair.mirror(source));
  if (offeredFirst) each.store(*source);
  for (bool const reconnected : {false, true}) {
    if (reconnected) pair.reconnect();
    ASSERT_NO_THROW(pair.settle());
    EXPECT_EQ(describe({mirror}), describe({source}));
  }
}

/// The state of an entity that the peer has just made follows what names it, so the peer's write of these is refused
/// only once the state arrives (below).
OutOfLimits const statesOfNamedEntities[] = {
    {"an attribute of an entity that it names", plainTransceiver,
     [](Entity& e) { transceiver(e).watchedIs(standingBy(0)); }, nullptr, nullptr},
    {"a member of an entity that it names", plainTransceiver, [](Entity& e) { transceiver(e).partnerIs(withLaser(0)); },
     nullptr, nullptr},
};

TEST(Limits, AMirrorShowsWhatItsSourceStoresOutsideThem) {
  for (std::span<OutOfLimits const> const list : {std::span<OutOfLimits const>(cases), {statesOfNamedEntities}}) {
    for (OutOfLimits const& each : list) {
      for (bool const offeredFirst : {false, true}) expectMirrored(each, offeredFirst);
    }
  }
}

void expectRefusedAtTheSource(OutOfLimits const& each) {
  SCOPED_TRACE(each.what);
  MirroredPair pair;
  auto const source = each.top();
  Entity::Ptr mirror;
  ASSERT_NO_THROW(mirror = pair.mirror(source, Access::writable));
  each.store(*source);
  ASSERT_NO_THROW(pair.settle());
  std::string const held = describe({source});
  ASSERT_EQ(describe({mirror}), held);

  each.write(*mirror);
  EXPECT_RAISES(pair.settle(), Exception, each.refusal);
  EXPECT_EQ(describe({source}), held);
}

TEST(Limits, ASourceTakesNoWriteOutsideThemThoughItHoldsSuchItself) {
  for (OutOfLimits const& each : cases) expectRefusedAtTheSource(each);
}

/// After `prepare`, what a writable mirror does to the source's tree is refused there, and the tree stays as it was.
void expectRefused(std::function<void(MirroredPair const&, Transceiver&)> const& prepare,
                   std::function<void(Transceiver&)> const& write) {
  MirroredPair pair;
  auto const source = make<Transceiver>("sfp", Lane(1));
  auto const mirror = pair.mirror(source, Access::writable);
  prepare(pair, *mirror);
  ASSERT_NO_THROW(pair.settle());
  std::string const held = describe({source});
  ASSERT_EQ(describe({mirror}), held);

  write(*mirror);
  EXPECT_RAISES(pair.settle(), Exception, laneRefusal);
  EXPECT_EQ(describe({source}), held);
}

/// An entity of the peer's that it links into the source's tree, as a value or as a key.
struct PeersEntity {
  char const* what;
  std::function<Entity::Ptr()> make;
  std::function<void(Transceiver&, Entity::Ptr const&)> link;
};

void watch(Transceiver& t, Entity::Ptr const& laser) { t.watchedIs(dynamicCast<Optics::Laser>(laser)); }
void partnerWith(Transceiver& t, Entity::Ptr const& partner) { t.partnerIs(dynamicCast<Transceiver>(partner)); }

PeersEntity const peersEntities[] = {
    {"a constructor value", [] { return make<Optics::Laser>(Lane(77)); }, watch},
    {"an attribute", [] { return standingBy(9); }, watch},
    {"a member", [] { return withLaser(0); }, partnerWith},
    {"an entity that it names in turn",
     [] {
       auto const outer = make<Transceiver>("outer", Lane(1));
       outer->partnerIs(withLaser(0));
       return outer;
     },
     partnerWith},
    {"a child's constructor value", [] { return standingBy(9); },
     [](Transceiver& t, Entity::Ptr const& laser) { t.patchIs("patch", dynamicCast<Optics::Laser>(laser)); }},
    {"a key", [] { return standingBy(0); },
     [](Transceiver& t, Entity::Ptr const& laser) { t.lossIs(dynamicCast<Optics::Laser>(laser), 1); }},
};

// Where the source mirrors the peer's entity already, all that it holds is there when the peer links it in.
TEST(Limits, ASourceTakesNoEntityOfThePeersThatHoldsAValueOutsideThem) {
  for (PeersEntity const& each : peersEntities) {
    SCOPED_TRACE(each.what);
    auto const own = each.make();
    auto const mountOwn = [&](MirroredPair const& pair, Transceiver&) {
      pair.proxy->offerIs("own", own);
      ASSERT_EQ(describe({mounted(*pair.source, "own")}), describe({own}));
    };
    expectRefused(mountOwn, [&](Transceiver& mirror) { each.link(mirror, own); });
  }
}

// The peer's entity arrives as the constructor value of an orphan that the source's directory is to adopt.
TEST(Limits, ADirectoryTakesNoEntityThatNamesOneOfThePeersOutsideThem) {
  MirroredPair pair;
  auto const source = make<Dir>("optics");
  auto const mirror = pair.mirror(source, Access::writable);
  auto const own = standingBy(9);
  pair.proxy->offerIs("own", own);
  ASSERT_EQ(describe({mounted(*pair.source, "own")}), describe({own}));
  std::string const held = describe({source});

  mirror->entityPtrIs(make<Optics::Patch>("patch", own));
  EXPECT_RAISES(pair.settle(), Exception, laneRefusal);
  EXPECT_EQ(describe({source}), held);
}

/// Entities that a writable mirror makes, links into its source's tree, and changes once they are linked.
struct PeersOwn {
  Optics::Laser::Ptr laser = standingBy(1);
  Transceiver::Ptr partner = make<Transceiver>("partner", Lane(1));
};

struct LaterChange {
  char const* what;
  std::function<void(Transceiver&, PeersOwn const&)> link;
  std::function<void(PeersOwn const&)> change;
};

LaterChange const laterChanges[] = {
    {"its attribute", [](Transceiver& t, PeersOwn const& own) { t.watchedIs(own.laser); },
     [](PeersOwn const& own) { own.laser->standbyIs(Lane(9)); }},
    {"a member made since", [](Transceiver& t, PeersOwn const& own) { t.partnerIs(own.partner); },
     [](PeersOwn const& own) { own.partner->laserIs(Lane(0)); }},
    {"an entity named as a key", [](Transceiver& t, PeersOwn const& own) { t.lossIs(own.laser, 1); },
     [](PeersOwn const& own) { own.laser->standbyIs(Lane(0)); }},
};

TEST(Limits, ASourceTakesNoChangeOutsideThemToAPeersEntityThatItsTreeNames) {
  for (LaterChange const& each : laterChanges) {
    SCOPED_TRACE(each.what);
    PeersOwn const own;
    expectRefused([&](MirroredPair const&, Transceiver& mirror) { each.link(mirror, own); },
                  [&](Transceiver&) { each.change(own); });
  }
}

// The source mirrors the peer's entity, which the peer has linked into the source's tree: a reconnect changes nothing.
TEST(Limits, ASourceTakesNoChangeOutsideThemToAPeersEntityThatItsTreeNamesAfterAReconnect) {
  auto const own = standingBy(1);
  auto const linkAndReconnect = [&](MirroredPair const& pair, Transceiver& mirror) {
    pair.proxy->offerIs("own", own);
    ASSERT_EQ(describe({mounted(*pair.source, "own")}), describe({own}));
    watch(mirror, own);
    pair.settle();
    pair.reconnect();
  };
  expectRefused(linkAndReconnect, [&](Transceiver&) { own->standbyIs(Lane(9)); });
}

} // namespace

// The limits of values on the attribute log. An entity's own code may store any number in a value that is not checked,
// and a mirror shows what its source holds; but what a peer writes into a tree that this end offers must lie within
// them.
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <Kiv/log/Demuxer.h>
#include <tests/Kiv/log/limits/Optics.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/Zoo.h>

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

/// An entity that lies in no tree travels with what names it, and stays its own source's: the peer's write of these is
/// taken as the peer holds them (below).
OutOfLimits const namedEntities[] = {
    {"the constructor value of an entity that it names", plainTransceiver,
     [](Entity& e) { transceiver(e).watchedIs(make<Optics::Laser>(Lane(0))); }, nullptr, nullptr},
    {"an entity that it names as a key", plainTransceiver,
     [](Entity& e) { transceiver(e).lossIs(make<Optics::Laser>(Lane(0)), 1); }, nullptr, nullptr},
    {"an attribute of an entity that it names", plainTransceiver,
     [](Entity& e) { transceiver(e).watchedIs(standingBy(0)); }, nullptr, nullptr},
    {"a member of an entity that it names", plainTransceiver, [](Entity& e) { transceiver(e).partnerIs(withLaser(0)); },
     nullptr, nullptr},
};

TEST(Limits, AMirrorShowsWhatItsSourceStoresOutsideThem) {
  for (std::span<OutOfLimits const> const list : {std::span<OutOfLimits const>(cases), {namedEntities}}) {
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

// A number that names no enumerator is taken as it comes where the enumeration is the attribute's own type, and
// counted, at a mirror as at a writable mirror's source; inside a value it ends the connection.
TEST(Limits, AnUnknownEnumeratorIsTakenAndCountedButEndsTheConnectionInsideAValue) {
  Zoo::Diet const unknown{9};
  Zoo::Meal meal;
  meal.dietIs(unknown);
  struct Case {
    char const* what;
    Access access;
    std::function<void(Zoo::Animal&)> write;
    bool taken;
  } const cases[] = {
      {"an attribute, at a mirror", Access::readOnly, [&](Zoo::Animal& a) { a.moodIs(unknown); }, true},
      {"an attribute, at a writable mirror's source", Access::writable, [&](Zoo::Animal& a) { a.moodIs(unknown); },
       true},
      {"a value's field, at a mirror", Access::readOnly, [&](Zoo::Animal& a) { a.mealIs(meal); }, false},
      {"a value's field, at a writable mirror's source", Access::writable, [&](Zoo::Animal& a) { a.mealIs(meal); },
       false},
  };
  for (auto const& [what, access, write, taken] : cases) {
    SCOPED_TRACE(what);
    MirroredPair pair;
    auto const source = Zoo::animalFactory("lion", Zoo::meat, nullptr);
    auto const mirror = pair.mirror(source, access);
    bool const fromMirror = access == Access::writable;
    auto const& [writer, receiver] = fromMirror ? std::pair(mirror, source) : std::pair(source, mirror);
    Connection const& receiving = fromMirror ? *pair.source : *pair.proxy;
    write(*writer);
    EventLoop::runUntilIdle();
    if (taken) {
      EXPECT_EQ(receiver->mood(), unknown);
      EXPECT_EQ(receiving.demuxer() ? receiving.demuxer()->unknownEnums() : 0U, 1U) << receiving.error();
    } else {
      EXPECT_EQ(receiver->meal().diet(), Zoo::meat);
      EXPECT_FALSE(receiving.connected());
      EXPECT_THAT(receiving.error().stdString(), testing::HasSubstr("Diet"));
    }
  }
}

// A removal brings in no value, so the peer may name a key that the source has stored outside the limits itself.
TEST(Limits, ASourceTakesTheRemovalOfAKeyOutsideThemThatItHoldsItself) {
  struct Removal {
    char const* what;
    std::function<void(Transceiver&)> store;
    std::function<void(Transceiver&)> remove;
  } const removals[] = {
      {"from a map", [](Transceiver& t) { t.powerIs(Lane(0), 1); }, [](Transceiver& t) { t.powerDel(Lane(0)); }},
      {"from a child collection", [](Transceiver& t) { t.laserIs(Lane(9)); },
       [](Transceiver& t) { t.laserDel(Lane(9)); }},
  };
  for (Removal const& each : removals) {
    SCOPED_TRACE(each.what);
    MirroredPair pair;
    auto const source = make<Transceiver>("sfp", Lane(1));
    auto const mirror = pair.mirror(source, Access::writable);
    std::string const without = describe({source});
    each.store(*source);
    ASSERT_NO_THROW(pair.settle());
    ASSERT_EQ(describe({mirror}), describe({source}));

    each.remove(*mirror);
    ASSERT_NO_THROW(pair.settle());
    EXPECT_EQ(describe({source}), without);
    EXPECT_EQ(describe({mirror}), without);
  }
}

/// An entity of the peer's that it links into the source's tree, as a value or as a key.
struct PeersEntity {
  char const* what;
  std::function<Entity::Ptr()> make;
  std::function<void(Transceiver&, Entity::Ptr const&)> link;
  /// What the tree links to, at either end.
  std::function<Entity::Ptr(Transceiver const&)> linked;
};

void watch(Transceiver& t, Entity::Ptr const& laser) { t.watchedIs(dynamicCast<Optics::Laser>(laser)); }
void partnerWith(Transceiver& t, Entity::Ptr const& partner) { t.partnerIs(dynamicCast<Transceiver>(partner)); }
Entity::Ptr watched(Transceiver const& t) { return t.watched(); }
Entity::Ptr partner(Transceiver const& t) { return t.partner(); }

Entity::Ptr lossKey(Transceiver const& t) {
  auto const each = t.lossIterator();
  return each ? Entity::Ptr(each.key()) : nullptr;
}

PeersEntity const peersEntities[] = {
    {"a constructor value", [] { return make<Optics::Laser>(Lane(77)); }, watch, watched},
    {"an attribute", [] { return standingBy(9); }, watch, watched},
    {"a member", [] { return withLaser(0); }, partnerWith, partner},
    {"an entity that it names in turn",
     [] {
       auto const outer = make<Transceiver>("outer", Lane(1));
       outer->partnerIs(withLaser(0));
       return outer;
     },
     partnerWith, partner},
    {"a child's constructor value", [] { return standingBy(9); },
     [](Transceiver& t, Entity::Ptr const& laser) { t.patchIs("patch", dynamicCast<Optics::Laser>(laser)); },
     [](Transceiver const& t) -> Entity::Ptr {
       auto const patch = t.patch("patch");
       return patch ? Entity::Ptr(patch->laser()) : nullptr;
     }},
    {"a key",
     [] {
       auto const laser = make<Optics::Laser>(Lane(9));
       laser->standbyIs(Lane(0));
       return laser;
     },
     [](Transceiver& t, Entity::Ptr const& laser) { t.lossIs(dynamicCast<Optics::Laser>(laser), 1); }, lossKey},
};

// The link is the peer's write, and is held as a reference is; what it links to stays the peer's own, whether the
// source mirrors it already or it arrives with the link.
TEST(Limits, ASourceShowsAPeersEntityThatItsTreeReferencesAsThePeerHoldsIt) {
  for (PeersEntity const& each : peersEntities) {
    for (bool const mirroredBefore : {true, false}) {
      SCOPED_TRACE(format("%s, %s", each.what, mirroredBefore ? "mirrored before" : "arriving with the link"));
      MirroredPair pair;
      auto const source = make<Transceiver>("sfp", Lane(1));
      auto const mirror = pair.mirror(source, Access::writable);
      auto const own = each.make();
      if (mirroredBefore) {
        pair.proxy->offerIs("own", own);
        ASSERT_EQ(describe({mounted(*pair.source, "own")}), describe({own}));
      }
      each.link(*mirror, own);
      ASSERT_NO_THROW(pair.settle());
      EXPECT_EQ(describe({source}), describe({mirror}));
      Entity::Ptr const copy = each.linked(*source);
      ASSERT_TRUE(copy);
      EXPECT_EQ(describe({copy}), describe({own}));
    }
  }
}

// The peer's entity arrives as the constructor value of an orphan that the source's directory is to adopt. The orphan
// is held as the source's tree is; the entity that it names stays as the peer holds it.
TEST(Limits, ADirectoryTakesAnEntityThatReferencesOneOfThePeersAsThePeerHoldsIt) {
  MirroredPair pair;
  auto const source = make<Dir>("optics");
  auto const mirror = pair.mirror(source, Access::writable);
  auto const own = standingBy(9);
  pair.proxy->offerIs("own", own);
  auto const copy = mounted(*pair.source, "own");
  ASSERT_EQ(describe({copy}), describe({own}));

  mirror->entityPtrIs(make<Optics::Patch>("patch", own));
  ASSERT_NO_THROW(pair.settle());
  EXPECT_EQ(describe({source}), describe({mirror}));
  auto const patch = dynamicCast<Optics::Patch>(source->entityPtr("patch"));
  ASSERT_TRUE(patch);
  EXPECT_EQ(Entity::Ptr(patch->laser()), copy);
  EXPECT_EQ(describe({copy}), describe({own}));
}

// An entity of the peer's that the source mirrors, and that the peer moves into the source's directory, becomes a
// member of the offered tree: what it holds itself is held to the limits then and later, what it names is not.
TEST(Limits, AnEntityThatThePeerMovesIntoTheTreeIsHeldToThemButWhatItNamesIsNot) {
  struct MovedIn {
    char const* what;
    std::function<void(Transceiver&)> store;
    char const* refusal;
  } const movedIn[] = {
      {"holding a value outside them", [](Transceiver& t) { t.activeIs(Lane(0)); }, laneRefusal},
      {"holding a key outside them", [](Transceiver& t) { t.powerIs(Lane(9), 1); }, laneRefusal},
      {"naming an entity that holds one", [](Transceiver& t) { t.watchedIs(standingBy(9)); }, nullptr},
  };
  for (MovedIn const& each : movedIn) {
    SCOPED_TRACE(each.what);
    MirroredPair pair;
    auto const source = make<Dir>("optics");
    auto const mirror = pair.mirror(source, Access::writable);
    auto const own = make<Dir>("own");
    auto const module = make<Transceiver>("sfp", Lane(1));
    each.store(*module);
    own->entityPtrIs(module);
    pair.proxy->offerIs("own", own);
    auto const copy = mounted<Dir>(*pair.source, "own");
    ASSERT_EQ(describe({copy}), describe({own}));
    std::string const held = describe({source});

    mirror->entityPtrIs(module);
    if (each.refusal) {
      EXPECT_RAISES(pair.settle(), Exception, each.refusal);
      EXPECT_EQ(describe({source}), held);
      continue;
    }
    ASSERT_NO_THROW(pair.settle());
    auto const member = dynamicCast<Transceiver>(source->entityPtr("sfp"));
    ASSERT_TRUE(member);
    EXPECT_EQ(describe({member->watched()}), describe({module->watched()}));
    // Once it is a member of the source's tree, its numbers are held as the tree's, also after a reconnect.
    pair.reconnect();
    ASSERT_NO_THROW(pair.settle());
    module->activeIs(Lane(9));
    EXPECT_RAISES(pair.settle(), Exception, laneRefusal);
    EXPECT_EQ(member->active(), Lane(1));
  }
}

/// Entities that a writable mirror makes, links into its source's tree, and changes once they are linked.
struct PeersOwn {
  Optics::Laser::Ptr laser = standingBy(1);
  Transceiver::Ptr partner = make<Transceiver>("partner", Lane(1));
};

struct LaterChange {
  char const* what;
  std::function<void(Transceiver&, PeersOwn const&)> link;
  std::function<void(Transceiver&, PeersOwn const&)> unlink;
  std::function<void(PeersOwn const&, U8)> change;
  std::function<Entity::Ptr(PeersOwn const&)> changed;
};

LaterChange const laterChanges[] = {
    {"its attribute", [](Transceiver& t, PeersOwn const& own) { t.watchedIs(own.laser); },
     [](Transceiver& t, PeersOwn const&) { t.watchedIs(nullptr); },
     [](PeersOwn const& own, U8 lane) { own.laser->standbyIs(Lane(lane)); },
     [](PeersOwn const& own) -> Entity::Ptr { return own.laser; }},
    {"a member made since", [](Transceiver& t, PeersOwn const& own) { t.partnerIs(own.partner); },
     [](Transceiver& t, PeersOwn const&) { t.partnerIs(nullptr); },
     [](PeersOwn const& own, U8 lane) { own.partner->laserIs(Lane(lane)); },
     [](PeersOwn const& own) -> Entity::Ptr { return own.partner; }},
    {"an entity named as a key", [](Transceiver& t, PeersOwn const& own) { t.lossIs(own.laser, 1); },
     [](Transceiver& t, PeersOwn const& own) { t.lossDel(own.laser); },
     [](PeersOwn const& own, U8 lane) { own.laser->standbyIs(Lane(lane)); },
     [](PeersOwn const& own) -> Entity::Ptr { return own.laser; }},
};

// The source mirrors the peer's entities, which the peer links into the source's tree and changes: they change there
// as the peer changes them while the link stands, after a reconnect, and once the link has gone.
TEST(Limits, APeersEntityThatItsTreeReferencesChangesThereAsThePeerChangesIt) {
  for (LaterChange const& each : laterChanges) {
    SCOPED_TRACE(each.what);
    MirroredPair pair;
    auto const source = make<Transceiver>("sfp", Lane(1));
    auto const mirror = pair.mirror(source, Access::writable);
    PeersOwn const own;
    auto const top = each.changed(own);
    pair.proxy->offerIs("own", top);
    auto const copy = mounted(*pair.source, "own");

    each.link(*mirror, own);
    ASSERT_NO_THROW(pair.settle());
    U8 lane = 9;
    auto const expectFollows = [&](char const* when) {
      SCOPED_TRACE(when);
      each.change(own, lane++ % 10);
      ASSERT_NO_THROW(pair.settle());
      EXPECT_EQ(describe({copy}), describe({top}));
      EXPECT_EQ(describe({source}), describe({mirror}));
    };
    expectFollows("linked");
    expectFollows("linked, inside the limits");
    pair.reconnect();
    expectFollows("after a reconnect");
    each.unlink(*mirror, own);
    expectFollows("unlinked");
    expectFollows("unlinked, inside the limits");
  }
}

} // namespace

// The limits of values on the attribute log. An entity's own code may store any number in a value that is not checked,
// and a mirror shows what its source holds; but what a peer writes into a tree that this end offers must lie within
// them.
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <tests/Kiv/log/limits/Optics.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>

#include <functional>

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

TEST(Limits, AMirrorShowsWhatItsSourceStoresOutsideThem) {
  for (OutOfLimits const& each : cases) {
    for (bool const offeredFirst : {false, true}) expectMirrored(each, offeredFirst);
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

} // namespace

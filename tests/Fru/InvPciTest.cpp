// The inventory of a PCI topology: what its types register, and what is fixed about a bridge's ports.
#include <Fru/InvPci.h>
#include <tests/support/Raises.h>
#include <tests/support/Registration.h>

#include <functional>

namespace {

TEST(InvPci, RegistersItsAttributes) {
  std::pair<char const*, char const*> const tables[] = {
      {"Inventory::PciBus", R"(
258 connection 0x9a20143/0x11000400 0x22
)"},
      {"Inventory::PciDevice", R"(
258 address 0x222143/0x1000400 0x2
259 pciId 0x222143/0x1000400 0x2
260 connection 0x8222143/0x11000400 0x2
)"},
      {"Inventory::PciComponent", R"(
386 address 0x222143/0x1000400 0x2
387 pciId 0x222143/0x1000400 0x2
388 connection 0x8222143/0x11000400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Inventory::PciBridgePort", R"(
258 id 0x220109/0x40000400 0x2
259 generation 0x220109/0x40000400 0x2
260 numLanes 0x220109/0x40000400 0x2
261 serDesDriveLevel 0x220109/0x40000400 0x2
262 txDeEmphasis 0x220109/0x40000400 0x2
263 rxEqualization 0x220109/0x40000400 0x2
264 connection 0x8220143/0x11000400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Inventory::PciBridge", R"(
258 address 0x220143/0x1000400 0x2
259 pciId 0x220143/0x1000400 0x2
260 pciBridgePort 0x9a20143/0x11000400 0x22
261 bus 0x8220143/0x11000400 0x2
262 hotplug 0x220143/0x1000400 0x2
263 isNtPort 0x220143/0x1000400 0x2
264 isNtPortWhenEndpoint 0x220143/0x1000400 0x2
)"},
      {"Inventory::StandalonePciBridge", R"(
386 slotId 0x220109/0x40000400 0x2
387 address 0x220143/0x1000400 0x2
388 pciId 0x220143/0x1000400 0x2
389 pciBridgePort 0x9a20143/0x11000400 0x22
390 bus 0x8220143/0x11000400 0x2
391 busWindow 0x220143/0x1000400 0x2
)"},
      {"Inventory::PciBogon", R"(
258 pciComponent 0x9a20143/0x11000400 0x22
)"},
  };
  for (auto const& [type, table] : tables) EXPECT_EQ(Support::registered(type), table) << type;
}

TEST(InvPci, NewAddressIsOnBusZeroAndNotUndefined) {
  auto const component =
      Kiv::dynamicCast<Inventory::PciComponent>(Kiv::Entity::newEntity("Inventory::PciComponent", "asic"));
  EXPECT_EQ(component->address(), Inventory::PciAddress(0, 0, 0, 0));
}

TEST(InvPci, PortIsNamedAfterItsIdAndKeepsItsLinkSettings) {
  auto const bridge = Inventory::standalonePciBridgeFactory("bridge", 3);
  auto const port = bridge->pciBridgePortIs(7, 1, 4, 2, 5, 6);
  EXPECT_EQ(port->name(), "7");
  EXPECT_THAT((std::vector<int>{port->generation(), port->numLanes(), port->serDesDriveLevel(), port->txDeEmphasis(),
                                port->rxEqualization()}),
              testing::ElementsAre(1, 4, 2, 5, 6));

  EXPECT_RAISES(bridge->pciBridgePortIs(7, 2, 8, 2, 5, 6), Kiv::NameInUseException,
                "Reinstantiating the entity with name '7' where constructor parameter attribute _generation has a "
                "different value of 2 than the current value of 1 not allowed");
  EXPECT_EQ(bridge->pciBridgePortIs(7, 1, 4, 2, 5, 6), port);
}

TEST(InvPci, ACreatorRefusesAKeyThatItsCollectionHolds) {
  auto const bus = Kiv::make<Inventory::PciBus>("bus");
  auto const bridge = Kiv::make<Inventory::PciBridge>("bridge");
  auto const bogon = Kiv::make<Inventory::PciBogon>("bogon");
  struct Case {
    Kiv::Entity::Ptr held;
    std::function<void()> create;
    char const* text;
  } const cases[] = {
      {bus->connectionIs(7), [&] { bus->newConnection(7); },
       "Creating another entity with name 7 in Inventory::PciBus::connection not allowed"},
      {bridge->pciBridgePortIs(3, 1, 4, 2, 5, 6), [&] { bridge->newPciBridgePort(3, 1, 4, 2, 5, 6); },
       "Creating another entity with name 3 in Inventory::PciBridge::pciBridgePort not allowed"},
      {bogon->pciComponentIs("asic"), [&] { bogon->newPciComponent("asic"); },
       "Creating another entity with name 'asic' in Inventory::PciBogon::pciComponent not allowed"},
  };
  for (auto const& [held, create, text] : cases) {
    EXPECT_RAISES(create(), Kiv::NameInUseException, text);
  }
  EXPECT_EQ(bus->connectionCount() + bridge->pciBridgePortCount() + bogon->pciComponentCount(), 3U);
  EXPECT_EQ(bus->connection(7), cases[0].held);
  EXPECT_EQ(bridge->pciBridgePort(3), cases[1].held);
  EXPECT_EQ(bogon->pciComponent("asic"), cases[2].held);
  for (auto const& [held, create, text] : cases) EXPECT_TRUE(held->parent()) << text;
}

TEST(InvPci, BridgeRefusesAMalformedCallByNameAndMakesNothing) {
  using Op = Kiv::GenericIf::AttributeOp;
  using Kiv::argumentList;
  auto const bridge = Kiv::make<Inventory::PciBridge>("bridge");
  auto const port = bridge->pciBridgePortIs(7, 1, 4, 2, 5, 6);
  auto const apply = [](Kiv::GenericIf::Ptr const& subject, char const* attr, U32 code,
                        Kiv::GenericIf::PtrConst const& index, Kiv::GenericIf::Ptr const& value) {
    subject->attributeOp({subject->attributeId(attr), code}, index, value);
  };
  auto const writable = Kiv::box(bridge), readOnly = Kiv::box(bridge, /*isConst=*/true);
  auto const five = argumentList(U8{1}, U8{1}, U8{1}, U8{1}, U8{1});
  auto const six = argumentList(U8{1}, U8{1}, U8{1}, U8{1}, U8{1}, U8{1});
  auto const seven = argumentList(U8{1}, U8{1}, U8{1}, U8{1}, U8{1}, U8{1}, U8{1});
  struct {
    Kiv::GenericIf::Ptr subject;
    char const* attr;
    U32 code;
    Kiv::GenericIf::Ptr index, value;
    char const* expected;
  } const cases[] = {
      {readOnly, "bus", 200, {}, {}, "attempting to modify a const instance"},
      {readOnly, "pciBridgePort", Op::write, {}, six, "attempting to modify a const instance"},
      {writable, "address", Op::read, Kiv::box(U8{1}), {}, "address takes no index here"},
      {writable, "address", Op::write, Kiv::box(U8{1}), Kiv::box(Inventory::PciAddress()), "address takes no index"},
      {Kiv::box(port), "id", Op::write, {}, Kiv::box(U8{8}), "id does not support operation 128"},
      {writable, "pciBridgePort", Op::write, {}, seven, "too many arguments for pciBridgePort"},
      {writable, "pciBridgePort", Op::write, {}, five, "rxEqualization is missing"},
      {writable, "pciBridgePort", Op::write, {}, argumentList(), "id is missing"},
      {writable, "pciBridgePort", Op::write, Kiv::box(U8{1}), six, "pciBridgePort takes no index here"},
      {writable, "pciBridgePort", Op::read, {}, {}, "id is missing"},
      {writable, "bus", Op::write, {}, Kiv::box(Kiv::Name("bus")), "Kiv::GenericIf::List_ is missing"},
  };
  for (auto const& c : cases) {
    EXPECT_RAISES(apply(c.subject, c.attr, c.code, c.index, c.value), Kiv::Exception, c.expected) << c.attr;
  }
  EXPECT_EQ(bridge->pciBridgePortCount(), 1U);
  EXPECT_FALSE(bridge->bus());

  EXPECT_EQ(Kiv::unbox<Inventory::PciBridgePort::Ptr>(
                writable->set("pciBridgePort", nullptr, argumentList(U8{7}, U8{1}, U8{4}, U8{2}, U8{5}, U8{6}))),
            port);
}

} // namespace

// What is particular to the records of ports and local buses.
#include <Fru/InvLocalBus.h>
#include <Fru/InvPort.h>
#include <Kiv/Kiv.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/Registration.h>

#include <bit>

namespace {

using namespace Inventory;

// The parser, a conversion from a plain number and the reader of the log are all expected to fail
// with this one text, so the limit and its wording must stay the same on those three ways in.
constexpr char const* outOfBounds = "PortId::value < PortId::min or > PortId::max not allowed";

TEST(PortId, EndsAt511) {
  EXPECT_EQ(valueToStrep(Kiv::strepToValue<PortId>("511")), "511");
  // 512 is the first value past the end. 4294967296 is 2^32, which a parser that cut its number to
  // 32 bits before checking would take for port 0.
  for (char const* text : {"512", "-1", "4294967296"}) {
    EXPECT_RAISES(Kiv::strepToValue<PortId>(text), Kiv::RangeException, outOfBounds) << text;
  }
  EXPECT_RAISES(pciPortDirFactory("ports")->portIs(512), Kiv::RangeException, outOfBounds);

  // In reflection the limit and the hash can be read like attributes, and the hash of 7 is 7
  // itself. The value cannot be set, so an id never changes after it is made.
  auto const id = Kiv::box(PortId(7));
  EXPECT_EQ(id->get<U32>("max"), 511U);
  EXPECT_EQ(id->get<U32>("hash"), 7U);
  EXPECT_RAISES(id->set("value", U32{8}), Kiv::Exception, "value");
}

TEST(PortId, APeerCannotSendOneBeyond511) {
  // The bit_cast runs no constructor, so it yields a PortId holding 512 that the range check has
  // not seen. This stands for what a faulty peer might send.
  auto const beyond = std::bit_cast<PortId>(512);
  auto const ports = pciPortDirFactory("ports");
  ports->portIs(511)->labelIs(3);
  Support::MirroredPair asKey, asTop;
  // The mirror is made while the directory holds only port 511, so it succeeds, and the later
  // failure can only come from the record for 512.
  auto const copy = asKey.mirror(ports);
  EXPECT_EQ(copy->port(511)->label(), 3U);

  // The id is already a PortId here, so no conversion checks it and this end accepts the port. The
  // refusal comes when the other end reads the record.
  ports->portIs(beyond);
  EXPECT_RAISES(asKey.settle(), std::exception, outOfBounds);
  EXPECT_FALSE(copy->port(beyond));
  // Here the id travels as a constructor value of the mirrored entity itself and not as a key. It
  // needs its own pair because the first one has already failed.
  EXPECT_RAISES(asTop.mirror(pciPortFactory(beyond)), std::exception, outOfBounds);
}

TEST(Port, StartsNamelessAndWithoutASubLabel) {
  auto const ports = pciPortDirFactory("ports");
  auto const port = ports->portIs(7);
  EXPECT_EQ(port->id(), PortId(7));
  EXPECT_EQ(port->name(), "");
  EXPECT_EQ(port->label(), 0U);
  EXPECT_EQ(port->subLabel(), 0xffffffff);
  EXPECT_EQ(port->pciAddr(), PciAddress(0, 0, 0, 0));
}

TEST(Port, IteratesByItsBitReversedId) {
  auto const ports = Kiv::make<SystemPortBogon>("ports");
  for (U32 const id : {1, 2, 3, 4, 256}) ports->portHackIs(id);
  std::vector<U32> ids;
  for (auto const& [id, port] : ports->portHackIterator()) ids.push_back(id.value());
  // Reversed in 32 bits, 256 becomes 2^23, 4 becomes 2^29, 2 becomes 2^30, 1 becomes 2^31 and 3
  // becomes 2^31 + 2^30. Sorted upwards that gives 256, 4, 2, 1, 3.
  EXPECT_THAT(ids, testing::ElementsAre(256, 4, 2, 1, 3));
}

TEST(LocalBus, StartsAt33Megahertz) {
  EXPECT_EQ(Kiv::make<LocalBusBogon>("buses")->localBusIs("control")->speed(), 33'000'000U);
}

TEST(Port, OnlyThePciDirectoryIsMadeByName) {
  EXPECT_TRUE(Kiv::Entity::newEntity("Inventory::PciPortDir", "ports"));
  for (char const* type : {"Inventory::SystemPortBogon", "Inventory::PortNumberingScheme", "Inventory::LocalBus",
                           "Inventory::LocalBusBogon"}) {
    EXPECT_RAISES(Kiv::Entity::newEntity(type, "name"), Kiv::TypeException, "cannot be created by name");
  }
}

TEST(Port, RegistersItsAttributesUnderFixedIds) {
  // Records name an attribute by the id in the first column, so a changed id breaks the exchange
  // with a process that still uses the former one. PciPort lists just its own attributes from 386
  // on, not those it shares with Port.
  std::pair<char const*, char const*> const types[] = {
      {"Inventory::Port", R"(
258 id 0x220109/0x40000400 0x2
259 description 0x222143/0x1000400 0x2
260 role 0x222143/0x1000400 0x2
261 label 0x222143/0x1000400 0x2
262 subLabel 0x222143/0x1000400 0x2
263 intfStatus 0x8222143/0x400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Inventory::PciPort", R"(
386 pciAddr 0x222143/0x1000400 0x2
387 macAddr 0x222143/0x1000400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Inventory::PortNumberingScheme", R"(
258 portType 0x220143/0x1000400 0x2
259 schemeName 0x220143/0x1000400 0x2
)"},
      {"Inventory::PciPortDir", "\n258 port 0x9a20143/0x11000400 0x22\n"},
      {"Inventory::SystemPortBogon", "\n258 portHack 0x9a20143/0x11000400 0x22\n"},
      {"Inventory::LocalBus", R"(
258 target 0x9a20143/0x11000400 0x22
259 ham 0x8220143/0x400 0x2
260 speed 0x220143/0x1000400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Inventory::LocalBusBogon", "\n258 localBus 0x9a20143/0x11000400 0x22\n"},
  };
  for (auto const& [type, table] : types) EXPECT_EQ(Support::registered(type), table) << type;
}

} // namespace

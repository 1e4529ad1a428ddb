// FPGA programming: the HAM that a configuration builds, and whole descriptions in another process.
#include <Fru/InvFpgaToBeProgrammed.h>
#include <Kiv/log/Demuxer.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/Registration.h>

namespace {

using Support::eventually;
using Support::mounted;

// Checks how FPGA types are registered, what happens when a child is asked for again with other
// values, and what of a configuration reaches a mirror or another process. `addConfig` makes the
// configuration that several tests start from; only its offset can be varied, so that a second
// call can differ from the first. The mirror tests change the source, call `settle` and then look
// at the copy. The last test has `offerFpgas` build whole trees in a second process and compares
// descriptions of both sides.
Hardware::FpgaProgrammerConfig::Ptr addConfig(Hardware::FpgaBogon& bogon, U32 offset = 0x100) {
  return bogon.dummyConfigIs("programmer", "jtag", Fru::hamTypeSim, nullptr, offset, 64, "resource0");
}

TEST(FpgaProgrammerConfig, ItsHamsParametersTakeIdsButAreNoAttributes) {
  // `ham` has 258 and the next attribute 265. The six ids between them match the ham's six
  // parameters, which are not listed.
  EXPECT_EQ(Support::registered("Hardware::FpgaProgrammerConfig"), R"(
258 ham 0x8220101/0x50000400 0x2
265 fpgaToBeProgrammed 0x9a20143/0x11000400 0x22
0 fwkKey 0x200001/0x400 0x0
)");
  EXPECT_EQ(Support::registered("Hardware::FpgaProgrammerResetGroup"), R"(
258 resetPins 0x9a20143/0x1000400 0x22
259 resetHoldTime 0x220109/0x40000400 0x2
)");
  EXPECT_THAT(Support::registered("Inventory::FpgaProgrammerResetGroup"),
              testing::HasSubstr("258 resetPins 0x9a20143/0x1000400 0x2\n"));
}

/// "name:type" for each constructor parameter, as the registry gives them.
std::string parameters(std::span<Kiv::Parameter const> declared) {
  std::string text;
  for (Kiv::Parameter const& parameter : declared) {
    // The order is that of the registry, on which the expected strings depend.
    text += (text.empty() ? "" : " ") + std::string(parameter.name) + ":" + parameter.typeName;
  }
  return text;
}

TEST(Fpga, EachTypeRegistersItsAttributesAndTheParametersThatMakeItsChildren) {
  struct {
    char const* type;
    char const* attributes;
  } const cases[] = {
      {"Hardware::FpgaToBeProgrammed", R"(
258 image 0x220109/0x40000400 0x2
259 fpgaSelect 0x220109/0x40000400 0x2
260 firstReset 0x8220143/0x11000400 0x2
261 secondReset 0x8220143/0x11000400 0x2
262 fpgaBitFlipByteSwap 0x220143/0x1000400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Hardware::FpgaProgrammerStatus", "\n258 done 0x220143/0x1000400 0x2\n0 fwkKey 0x200001/0x400 0x0\n"},
      {"Hardware::FpgaBogon", R"(
258 dummyConfig 0x9a20143/0x11000400 0x22
259 dummyStatus 0x9a20143/0x11000400 0x22
)"},
      // The link to the status notifies, but each process makes it for itself.
      {"Inventory::FpgaToBeProgrammed", R"(
258 image 0x220109/0x40000400 0x2
259 fpgaSel 0x220109/0x40000400 0x2
260 firstReset 0x8220143/0x11000400 0x2
261 secondReset 0x8220143/0x11000400 0x2
262 fpgaProgrammerStatus 0x8220143/0x400 0x2
263 fpgaBitFlipByteSwap 0x220143/0x1000400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Inventory::FpgaBogon", "\n258 dummy 0x9a20143/0x11000400 0x22\n"},
  };
  for (auto const& [type, attributes] : cases) EXPECT_EQ(Support::registered(type), attributes) << type;

  // The configuration takes its own name and then the ham's six parameters with a prefix, because
  // it makes its ham itself. `dummyConfig` takes the same list to make a member.
  std::string const configParameters = "name:Kiv::Name ham_Name:Kiv::Name ham_Kind:Fru::HamType ham_Base:Fru::Ham "
                                       "ham_Offset:U32 ham_Size:U32 ham_Filename:Kiv::String";
  auto const& config = *Kiv::KivType::typeNode("Hardware::FpgaProgrammerConfig");
  EXPECT_EQ(parameters(config.parameters()), configParameters);
  EXPECT_EQ(parameters(config.attr("ham")->parameters()),
            "name:Kiv::Name kind:Fru::HamType base:Fru::Ham offset:U32 size:U32 filename:Kiv::String");
  EXPECT_EQ(parameters(Kiv::KivType::typeNode("Hardware::FpgaBogon")->attr("dummyConfig")->parameters()),
            configParameters);
  auto const& inventory = *Kiv::KivType::typeNode("Inventory::FpgaToBeProgrammed");
  // Only these are needed to make the record. The reset groups and the status are set afterwards.
  EXPECT_EQ(parameters(inventory.parameters()), "name:Kiv::Name image:Kiv::String fpgaSel:U8");
  EXPECT_EQ(parameters(inventory.attr("secondReset")->parameters()), "name:Kiv::Name resetHoldTime:Kiv::Seconds");
}

TEST(FpgaProgrammerConfig, OtherValuesAreIgnoredForTheHamRefusedForAnFpgaAndReplaceAResetGroup) {
  auto const bogon = Kiv::make<Hardware::FpgaBogon>("fpgas");
  auto const config = addConfig(*bogon);
  // The name is taken, so the existing configuration comes back and the offset 0x200 is ignored:
  // its ham stays at 0x100.
  EXPECT_EQ(addConfig(*bogon, 0x200), config);
  EXPECT_EQ(config->ham()->offset(), 0x100U);

  auto const fpga = config->fpgaToBeProgrammedIs("scd", "scd.bin", 1);
  EXPECT_RAISES(config->fpgaToBeProgrammedIs("scd", "scd.bin", 2), Kiv::NameInUseException, "_fpgaSelect");
  auto const group = fpga->firstResetIs("core", 0.1);
  // `group` keeps the first reset group alive, so the comparison is with an object that still
  // exists and not with a reused address.
  EXPECT_NE(fpga->firstResetIs("core", 0.2), group);
}

TEST(FpgaProgrammerConfig, ItsHamTravelsOnlyWithItsAnnouncement) {
  auto const bogon = Kiv::make<Hardware::FpgaBogon>("fpgas");
  auto const config = addConfig(*bogon);
  Support::MirroredPair pair;
  auto const copy = pair.mirror(bogon)->dummyConfig("programmer");

  // A change within the ham still reaches the copy. The next two calls concern the configuration's
  // link to its ham and do not, so the copy keeps "jtag".
  config->ham()->hamImplTypeIs("Agent::Jtag");
  config->hamIs("other", Fru::hamTypeMemory, nullptr, 0, 4, "");
  config->hamDel();
  pair.settle();
  EXPECT_EQ(copy->ham()->name(), "jtag");
  EXPECT_EQ(copy->ham()->hamImplType(), "Agent::Jtag");
}

TEST(FpgaProgrammerConfig, WithoutItsHamItReadsAsNullAndIsNotAnnounced) {
  auto const config = Hardware::fpgaProgrammerConfigFactory("programmer", "jtag", Fru::hamTypeSim, nullptr, 0, 4, "");
  config->hamDel();
  // Reading the missing ham through reflection gives null and does not raise.
  EXPECT_FALSE(Kiv::box(config)->get("ham"));
  Support::MirroredPair pair;
  EXPECT_ANY_THROW(pair.mirror(config));
  EXPECT_EQ(pair.source->error(), "programmer cannot travel without its ham");
}

// A member is announced when there is room for it, so that a configuration may lose its ham while it waits.
TEST(FpgaProgrammerConfig, OneThatLosesItsHamBeforeItIsAnnouncedEndsTheConnectionAndNothingOfItArrives) {
  auto const bogon = Kiv::make<Hardware::FpgaBogon>("fpgas");
  Support::MirroredPair pair(256);
  auto const copy = pair.mirror(bogon);
  // The statuses use up the little room that the pair was given, so the configuration added next
  // has to wait and loses its ham before its turn.
  for (int i = 0; i < 50; ++i) bogon->dummyStatusIs(Kiv::format("status%d", i));
  addConfig(*bogon)->hamDel();
  EXPECT_RAISES(pair.settle(), Kiv::InternalException, "fpgas/programmer cannot travel without its ham");
  EXPECT_FALSE(copy->dummyConfig("programmer"));
  // The sending side stops, so the receiving side has no error of its own to report.
  EXPECT_EQ(pair.proxy->error(), "");
}

TEST(FpgaProgrammerConfig, AnUnknownHamKindIsKeptAndCountedInAMemberButRefusedInAConfigurationAlone) {
  Fru::HamType const unknown{9};
  auto const bogon = Kiv::make<Hardware::FpgaBogon>("fpgas");
  Support::MirroredPair members;
  auto const copy = members.mirror(bogon);
  bogon->dummyConfigIs("programmer", "jtag", unknown, nullptr, 0, 4, "");
  // In a member the unknown kind is kept as it came, and the receiver counts it once.
  members.settle();
  EXPECT_EQ(copy->dummyConfig("programmer")->ham()->kind(), unknown);
  EXPECT_EQ(members.proxy->demuxer()->unknownEnums(), 1U);

  Support::MirroredPair alone;
  // Deleting the member returns the configuration, which can then be mirrored as the top of a
  // mount. There its kind is a constructor value, and an unknown one is refused.
  EXPECT_ANY_THROW(alone.mirror(bogon->dummyConfigDel("programmer")));
  EXPECT_EQ(alone.proxy->error(),
            "the constructor value ham_Kind of a Hardware::FpgaProgrammerConfig that arrives alone as "
            "the top of mount tree1 is refused: HamType");
}

/// The second process: it offers the FPGAs, and their GPOs first or only when it is told.
void offerFpgas(Support::PeerProcess& test, bool gposFirst) {
  auto const gpos = Kiv::make<Kiv::Dir>("gpos");
  auto const pins = Fru::gpoDirFactory("pins");
  auto const inventoryPin = Inventory::gpoFactory("reset");
  gpos->entityPtrIs(pins);
  gpos->entityPtrIs(inventoryPin);

  auto const hardware = Kiv::make<Hardware::FpgaBogon>("hardware");
  auto const fpga = addConfig(*hardware)->fpgaToBeProgrammedIs("scd", "scd.bin", 3);
  fpga->fpgaBitFlipByteSwapIs(true);
  fpga->firstResetIs("core", 0.1)->resetPinsIs(pins->gpoIs("a"));
  fpga->firstReset()->resetPinsIs(pins->gpoIs("b"));
  // Pin "b" is in both reset groups, so the two links have to lead to one and the same pin on the
  // other side.
  fpga->secondResetIs("io", 2.5)->resetPinsIs(pins->gpoIs("b"));
  pins->gpo("b")->activeTypeIs(Fru::activeLow);

  auto const inventory = Kiv::make<Inventory::FpgaBogon>("inventory");
  auto const record = inventory->dummyIs("scd", "scd.bin", 3);
  record->secondResetIs("io", 2.5)->resetPinsIs(7, inventoryPin);
  // This link is set here but does not travel: the reader expects its record to have no status.
  record->fpgaProgrammerStatusIs(hardware->dummyStatusIs("scd"));

  auto const fpgas = Kiv::make<Kiv::Dir>("fpgas");
  fpgas->entityPtrIs(hardware);
  fpgas->entityPtrIs(inventory);
  test.connection().offerIs("fpgas", fpgas);
  // Holds the GPOs back until the reader has mounted the FPGAs, whose links then lead to pins that
  // are not offered yet.
  if (!gposFirst) test.await();
  test.connection().offerIs("gpos", gpos);
  // Sent last, when both trees are complete, so that the reader has a final state to compare with.
  test.signal(Support::describe({fpgas, gpos}));
}

TEST(Fpga, AConfigurationAndItsInventoryRecordArriveWholeWheneverTheirGposAreOffered) {
  for (bool const gposFirst : {true, false}) {
    Support::PeerProcess peer([&](Support::PeerProcess& test) { offerFpgas(test, gposFirst); });
    auto gpos = gposFirst ? mounted<Kiv::Dir>(peer.connection(), "gpos") : nullptr;
    auto const fpgas = mounted<Kiv::Dir>(peer.connection(), "fpgas");
    if (!gposFirst) {
      // Releases the other process from its wait. Mounting the GPOs before this would wait for an
      // offer that cannot come yet.
      peer.signal();
      gpos = mounted<Kiv::Dir>(peer.connection(), "gpos");
    }
    std::string const source = peer.await();
    // Links and values may arrive after the mounts do, so the comparison is repeated until both
    // sides read the same.
    ASSERT_TRUE(eventually([&] { return Support::describe({fpgas, gpos}) == source; })) << source;

    auto const config = fpgas->entity<Hardware::FpgaBogon>("hardware")->dummyConfig("programmer");
    auto const fpga = config->fpgaToBeProgrammed("scd");
    EXPECT_EQ(config->ham()->offset(), 0x100U);
    EXPECT_EQ(fpga->firstReset()->resetPinsCount(), 2U);
    EXPECT_EQ(fpga->secondReset()->resetPins("b"), gpos->entity<Fru::GpoDir>("pins")->gpo("b"));
    auto const record = fpgas->entity<Inventory::FpgaBogon>("inventory")->dummy("scd");
    EXPECT_EQ(record->secondReset()->resetPins(7), gpos->entityPtr("reset"));
    EXPECT_FALSE(record->fpgaProgrammerStatus());
    EXPECT_TRUE(peer.finish());
  }
}

} // namespace

// Outputs whose pin is one bit of a register.
#include <Fru/InvGpo.h>
#include <Kiv/Kiv.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/Registers.h>
#include <tests/support/Registration.h>

namespace {

using namespace Fru;

constexpr U32 outputs = 8;
constexpr U16 resetBit = 2;
constexpr U32 low = 0xa0, high = 0xa4;
constexpr ActiveType unknownType{2};

struct Pin : GpoImpl {
  explicit Pin(Support::Registers registers) : GpoImpl("pin"), registers(registers) {}
  void doSet() override { registers.bitIs(outputs, resetBit, true); }
  void doClear() override { registers.bitIs(outputs, resetBit, false); }
  void doRead() override { lastReadStateIs(registers.bit(outputs, resetBit)); }
  Support::Registers registers;
};

struct ResetLine : Gpo {
  ResetLine() : Gpo("reset") {}
  void doMakeImpl() override {
    ++made;
    if (wired) implIs(Kiv::make<Pin>(registers));
  }
  Support::Registers registers;
  bool wired = true;
  int made = 0;
};

TEST(Gpo, TheActiveTypeDecidesWhichLevelIsAsserted) {
  struct {
    ActiveType type;
    U32 whenAsserted, whenDeasserted;
  } const cases[] = {{activeHigh, high, low}, {activeLow, low, high}, {unknownType, low, low}};
  auto const line = Kiv::make<ResetLine>();
  for (auto const& [type, whenAsserted, whenDeasserted] : cases) {
    line->activeTypeIs(type);
    for (U32 const level : {low, high}) {
      SCOPED_TRACE(testing::Message() << type << " from " << level);
      // The pin changes behind the handle's back, so nothing that it remembers will do.
      line->registers.wordIs(outputs, level);
      EXPECT_EQ(line->asserted(), level == whenAsserted);
      line->assertedIs(true);
      EXPECT_EQ(line->registers.word(outputs), whenAsserted);
      line->registers.wordIs(outputs, level);
      line->assertedIs(false);
      EXPECT_EQ(line->registers.word(outputs), whenDeasserted);
    }
  }
  EXPECT_EQ(line->made, 1);
}

TEST(Gpo, TheImplementationGoesByItsOwnActiveType) {
  auto const line = Kiv::make<ResetLine>();
  auto const pin = line->impl();
  line->activeTypeIs(activeLow);
  for (ActiveType const type : {activeHigh, activeLow}) {
    pin->doEnable();
    EXPECT_EQ(line->registers.bit(outputs, resetBit), type == activeHigh);
    pin->doDisable();
    EXPECT_EQ(line->registers.bit(outputs, resetBit), type == activeLow);
    pin->activeTypeIs(activeLow);
  }
  pin->activeTypeIs(unknownType);
  EXPECT_RAISES(pin->doEnable(), Kiv::RangeException, "ActiveType");
  EXPECT_RAISES(pin->doDisable(), Kiv::RangeException, "ActiveType");
  EXPECT_TRUE(line->registers.bit(outputs, resetBit));
}

TEST(Gpo, WhatTheAgentLeftOutRaises) {
  auto const plain = gpoDirFactory("outputs")->gpoIs("reset");
  EXPECT_RAISES(plain->assertedIs(true), Kiv::InternalException, "doMakeImpl unimplemented");
  plain->implIs(Kiv::make<GpoImpl>("pin"));
  EXPECT_RAISES(plain->assertedIs(true), Kiv::InternalException, "no doSet here");
  EXPECT_RAISES(plain->assertedIs(false), Kiv::InternalException, "no doClear here");
  EXPECT_RAISES(plain->asserted(), Kiv::InternalException, "no doRead here");

  auto const line = Kiv::make<ResetLine>();
  line->wired = false;
  EXPECT_RAISES(line->assertedIs(true), Kiv::InternalException, "missing");
  EXPECT_RAISES(line->asserted(), Kiv::InternalException, "missing");
  EXPECT_EQ(line->made, 2);
}

TEST(Gpo, ReflectionDrivesThePinFromTheInventory) {
  auto const line = Kiv::make<ResetLine>();
  auto const record = Inventory::gpoFactory("reset");
  record->fruGpoIs(line);
  auto const handle = Kiv::box(record)->get("fruGpo");
  handle->set("asserted", true);
  EXPECT_TRUE(line->registers.bit(outputs, resetBit));
  handle->get("impl")->call("doDisable");
  EXPECT_FALSE(handle->get<bool>("asserted"));
  EXPECT_RAISES(handle->set("impl", nullptr), Kiv::Exception, "impl");
}

// The implementation is made by each process for itself: sending the handle leaves it unmade, and the copy makes its
// own.
TEST(Gpo, SendingAHandleMakesNoImplementation) {
  auto const line = Kiv::make<ResetLine>();
  line->activeTypeIs(activeLow);
  Support::MirroredPair pair;
  auto const copy = pair.mirror(Kiv::Ptr<Gpo>(line));
  EXPECT_EQ(copy->activeType(), activeLow);
  EXPECT_EQ(line->made, 0);
  EXPECT_RAISES(copy->impl(), Kiv::InternalException, "doMakeImpl unimplemented");
}

TEST(Gpo, OnlyTheActiveTypeOfHandlesAndRecordsIsLogged) {
  EXPECT_EQ(Support::registered("Fru::Gpo"), R"(
258 impl 0x8022101/0x400 0x2
259 activeType 0x222143/0x1000400 0x2
260 asserted 0x22003/0x400 0x0
261 doMakeImpl 0x22001/0x400 0x8
0 fwkKey 0x200001/0x400 0x0
)");
  EXPECT_EQ(Support::registered("Fru::GpoImpl"), R"(
258 activeType 0x222143/0x400 0x2
259 doSet 0x22001/0x400 0x8
260 doClear 0x22001/0x400 0x8
261 doEnable 0x20001/0x400 0x8
262 doDisable 0x20001/0x400 0x8
263 lastReadState 0x222143/0x400 0x2
264 doRead 0x22001/0x400 0x8
265 hardwarePresent 0x222143/0x400 0x2
)");
  EXPECT_EQ(Support::registered("Inventory::Gpo"), R"(
258 activeType 0x222143/0x1000400 0x2
259 fruGpo 0x8222143/0x400 0x2
)");
}

} // namespace

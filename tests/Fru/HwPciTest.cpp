// The records of PCI devices, and the two values that they are made with.
#include <Fru/HwPci.h>
#include <Kiv/reflect/GenericIf.h>
#include <tests/support/Raises.h>
#include <tests/support/Registration.h>

namespace {

using namespace Hardware;

PciDeviceAddr const bridge(0x1f, 2, 3, 4, 5, 6);

TEST(PciDeviceAddr, ItsTextHasAllSixFieldsAndItsNotationFour) {
  EXPECT_EQ(valueToStrep(bridge), "Value('Hardware::PciDeviceAddr', ** {'domain': 31, 'busNumber': 2, 'device': 3, "
                                  "'function': 4, 'secondaryBusNumber': 5, 'subordinateBusNumber': 6})");
  EXPECT_EQ(Kiv::strepToValue<PciDeviceAddr>(valueToStrep(bridge)), bridge);
  EXPECT_EQ(bridge.stringValue(), "001f:02:03.4");
  EXPECT_NE(bridge, PciDeviceAddr(0x1f, 2, 3, 4, 5, 7));
}

// Undefined bus numbers are 256, and a text gives them all; one that leaves a bus number out means 0.
TEST(PciDeviceAddr, ItsBusNumbersAreZeroWhereATextLeavesThemOut) {
  auto const parse = [](Kiv::String8 const& fields) {
    return Kiv::strepToValue<PciDeviceAddr>("Value('Hardware::PciDeviceAddr', ** {" + fields + "})");
  };
  EXPECT_EQ(PciDeviceAddr(), PciDeviceAddr(0, 256, 0, 0, 256, 256));
  EXPECT_EQ(Kiv::strepToValue<PciDeviceAddr>(valueToStrep(PciDeviceAddr())), PciDeviceAddr());
  EXPECT_EQ(parse("'domain': 1, 'busNumber': 2, 'device': 3, 'function': 4"), PciDeviceAddr(1, 2, 3, 4, 0, 0));
  EXPECT_EQ(parse("'secondaryBusNumber': 256"), PciDeviceAddr(0, 0, 0, 0, 256, 0));
  EXPECT_RAISES(parse("'secondaryBusNumber': 257"), Kiv::RangeException,
                "PciBusNumber::value < 0 or > 256 not allowed");
  EXPECT_RAISES(parse("'stringValue': ''"), Kiv::RangeException, "PciDeviceAddr has no such attribute: stringValue");
}

TEST(BarIndex, NoWayLeadsBeyondFive) {
  char const* const refusal = "BarIndex::value < BarIndex::min or > BarIndex::max not allowed";
  EXPECT_EQ(Kiv::strepToValue<BarIndex>("5").value(), 5);
  EXPECT_RAISES(BarIndex{6}, Kiv::RangeException, refusal);
  EXPECT_RAISES(BarIndex().valueIs(6), Kiv::RangeException, refusal);
  EXPECT_RAISES(Kiv::strepToValue<BarIndex>("6"), Kiv::RangeException, refusal);
  EXPECT_RAISES(Kiv::strepToValue<BarIndex>("256"), Kiv::RangeException, refusal);
  EXPECT_RAISES(Kiv::box(BarIndex())->set("value", U8{6}), Kiv::RangeException, refusal);
  EXPECT_RAISES(BarIndex::GenericIf_::genericIfListConstructor(Kiv::argumentList(U8{6})), Kiv::RangeException, refusal);
}

TEST(PciDeviceStatus, HasSixSlotsForBarsThatAreNamedAfterThem) {
  PciDeviceStatus::Ptr const status = pciDeviceStatusDirFactory("dir")->pciDeviceStatusIs("nic", bridge, 0);
  EXPECT_EQ(status->barIs(5, U64{1} << 32)->name(), "5");
  EXPECT_RAISES(status->barIs(5, 0), Kiv::NameInUseException,
                "'5' where constructor parameter attribute _start has a different value of 0 than the current value of "
                "4294967296 not allowed");
  auto const slots = Kiv::box(status)->attributeOp({260, Kiv::GenericIf::AttributeOp::count}, nullptr, nullptr);
  EXPECT_EQ(Kiv::unbox<U32>(slots), 6);
}

TEST(PciDeviceConfig, RefusesANullChildButTakesANullUpstreamAsNone) {
  auto const device = pciDeviceConfigFactory("nic");
  EXPECT_RAISES(device->childBusIs(nullptr), Kiv::RangeException,
                "null _childBus parameter to mutator for Hardware::PciDeviceConfig::childBus not allowed\"");
  device->upstreamBusIs(2, pciDeviceConfigFactory("bridge"));
  device->upstreamBusIs(2, nullptr);
  EXPECT_FALSE(device->upstreamBusHas(2));
}

TEST(Registration, OfTheConfigurationRecords) {
  EXPECT_EQ(Support::registered("Hardware::PciDeviceConfig"), R"(
258 device 0x220143/0x1000400 0x2
259 function 0x220143/0x1000400 0x2
260 childBus 0x9a20143/0x1000400 0x22
261 upstreamBus 0x9a20143/0x1000400 0x2
262 cellId 0x220143/0x1000400 0x2
263 isNtPort 0x220143/0x1000400 0x2
264 isNtPortWhenEndpoint 0x220143/0x1000400 0x2
0 fwkKey 0x200001/0x400 0x0
)");
  EXPECT_EQ(Support::registered("Hardware::PciDeviceConfigDir"), R"(
258 pciDeviceConfig 0x9a20143/0x11000400 0x22
259 scanErrorRequest 0x220143/0x1000400 0x2
260 clearCounterRequest 0x220143/0x1000400 0x2
)");
}

TEST(Registration, OfTheStatusRecords) {
  EXPECT_EQ(Support::registered("Hardware::PciDeviceAddr"), R"(
2 domain 0x220109/0x40000400 0x2
3 busNumber 0x220109/0x40000400 0x2
4 device 0x220109/0x40000400 0x2
5 function 0x220109/0x40000400 0x2
6 stringValue 0x20001/0x400 0x8
7 secondaryBusNumber 0x220109/0x40000400 0x2
8 subordinateBusNumber 0x220109/0x40000400 0x2
)");
  EXPECT_EQ(Support::registered("Hardware::BarIndex"), R"(
2 value 0x22010f/0x400 0x2
3 min 0x220001/0x40000410 0x0
4 max 0x220001/0x40000410 0x0
)");
  EXPECT_EQ(Support::registered("Hardware::PciBar"), R"(
258 index 0x220109/0x40000400 0x2
259 start 0x220109/0x40000400 0x2
)");
  std::string const status = Support::registered("Hardware::PciDeviceStatus");
  EXPECT_THAT(status, testing::StartsWith(R"(
258 addr 0x220109/0x40000400 0x2
259 headerType 0x220109/0x40000400 0x2
260 bar 0x9a20143/0x11000400 0x32
261 correctableErrorLastOccurred 0x220143/0x1000400 0x2
)"));
  EXPECT_THAT(status, testing::HasSubstr("264 correctableError 0x220143/0x1000400 0x2\n"));
  EXPECT_THAT(status, testing::EndsWith("284 acsError 0x220143/0x1000400 0x2\n0 fwkKey 0x200001/0x400 0x0\n"));
  EXPECT_EQ(Support::registered("Hardware::PciDeviceStatusDir"), R"(
258 pciDeviceStatus 0x9a20143/0x11000400 0x22
259 scanErrorResponse 0x220143/0x1000400 0x2
260 clearCounterResponse 0x220143/0x1000400 0x2
261 errorPoll 0x220143/0x1000400 0x2
)");
}

} // namespace

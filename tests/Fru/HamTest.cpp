// HAM descriptions: the implementation that each gets, the defaults of an implementation, and the directories.
#include <Fru/Ham.h>
#include <Kiv/reflect/GenericIf.h>
#include <tests/Fru/ScribeHamImpl.h>
#include <tests/support/Raises.h>
#include <tests/support/Registration.h>
#include <tests/support/StoreWatcher.h>

#include <cstdlib>

namespace {

using namespace Fru;
using Support::ScribeHamImpl;

Ham::Ptr hamOfType(char const* typeName, U32 offset = 0, U32 size = 0) {
  auto ham = hamFactory("base", hamTypeOther, nullptr, offset, size, "regs");
  ham->hamImplTypeIs(typeName);
  return ham;
}

Ham::Ptr window(Ham::Ptr const& base, U32 offset, U32 size) {
  return hamFactory("window", hamTypeRecursive, base, offset, size, "ignored");
}

std::string notesOf(Ham::Ptr const& ham) { return Kiv::dynamicCast<ScribeHamImpl>(ham->hamImpl())->notes; }

class MakingAnImpl : public testing::Test {
  void TearDown() override {
    ScribeHamImpl::duringInit = nullptr;
    ::unsetenv("SIMULATION_VMID");
  }
};

TEST_F(MakingAnImpl, TheKindAndTheEnvironmentChooseTheType) {
  // Real PCI devices and I/O ports are left out: making their implementations reaches for the hardware.
  struct {
    HamType kind;
    bool simulated;
    std::string_view type;
  } const cases[] = {
      {hamTypeSim, false, "Fru::SimHamImpl"},      {hamTypeSim, true, "Fru::SimHamImpl"},
      {hamTypeMemMapped, true, "Fru::SimHamImpl"}, {hamTypeMemMapped, false, "Fru::MemoryMappedHamImpl"},
      {hamTypePci, true, "Fru::SimPciHamImpl"},    {hamTypeIO, true, "Fru::SimPciHamImpl"},
      {hamTypeMemory, true, "Fru::MemoryHamImpl"}, {hamTypeDmamem, true, "Fru::DmamemHamImpl"},
  };
  for (auto const& [kind, simulated, type] : cases) {
    SCOPED_TRACE(type);
    simulated ? ::setenv("SIMULATION_VMID", "", /*replace=*/1) : ::unsetenv("SIMULATION_VMID");
    auto const impl = hamFactory("fan", kind, nullptr, 4096, 256, "absent")->hamImpl();
    EXPECT_EQ(impl->fwkType()->fullName(), type);
    EXPECT_EQ(impl->kind(), kind);
    EXPECT_TRUE(impl->hardwarePresent());
    EXPECT_FALSE(impl->parent());
  }
}

TEST_F(MakingAnImpl, WindowsAddTheirOffsetsAndTakeTheRestFromTheLastBase) {
  auto const base = hamOfType("Support::ScribeHamImpl", 4096, 64);
  auto const inner = window(window(base, 256, 0), 16, 64);
  EXPECT_EQ(notesOf(inner), "size 64, offset 4368, file regs, hamTypeOther, init base");
  EXPECT_EQ(inner->hamImpl()->name(), "base");
  EXPECT_EQ(notesOf(base), "size 64, offset 4096, file regs, hamTypeOther, init base");
}

TEST_F(MakingAnImpl, AWindowMustHaveABaseAndFitInEachOne) {
  auto const base = hamOfType("Support::ScribeHamImpl", 0, 32);
  char const* const tooLarge = "ham->base()->size() == 0 || size <= ham->base()->size()";
  EXPECT_RAISES(window(nullptr, 0, 4)->hamImpl(), Kiv::InternalException, "ham->base()");
  EXPECT_RAISES(window(base, 0, 33)->hamImpl(), Kiv::InternalException, tooLarge);
  EXPECT_RAISES(window(window(base, 0, 0), 0, 33)->hamImpl(), Kiv::InternalException, tooLarge);
  EXPECT_RAISES(window(window(base, 0, 8), 0, 9)->hamImpl(), Kiv::InternalException, tooLarge);
}

TEST_F(MakingAnImpl, AnUnusableTypeRaisesAndCanBePutRight) {
  for (char const* typeName : {"", "Fru::Misspelt", "Fru::HamImpl", "Fru::HamDir", "Fru::HamType"}) {
    auto const ham = hamOfType(typeName);
    EXPECT_RAISES(ham->hamImpl(), Kiv::TypeException, typeName);
    ham->hamImplTypeIs("Support::ScribeHamImpl");
    EXPECT_THAT(notesOf(ham), testing::EndsWith("init base"));
  }
  EXPECT_THROW(hamFactory("new", HamType{9}, nullptr, 0, 0, "")->hamImpl(), Kiv::UnknownTypeException);
}

TEST_F(MakingAnImpl, AFailedInitLeavesNothingBehind) {
  auto const ham = hamOfType("Support::ScribeHamImpl");
  ScribeHamImpl::duringInit = [] { Kiv::throwRangeException("no device"); };
  EXPECT_RAISES(ham->hamImpl(), Kiv::RangeException, "no device");
  auto const live = Kiv::VFPtrInterface::liveObjects();
  EXPECT_RAISES(ham->hamImpl(), Kiv::RangeException, "no device");
  EXPECT_EQ(Kiv::VFPtrInterface::liveObjects(), live);
}

TEST_F(MakingAnImpl, ItIsKeptUntilItIsCleared) {
  auto const ham = hamOfType("Support::ScribeHamImpl");
  auto const first = Kiv::box(ham)->get<HamImpl::Ptr>("hamImpl");
  ham->hamImplTypeIs("Fru::SimHamImpl");
  EXPECT_EQ(ham->hamImpl(), first);
  Ham::PtrConst(ham)->hamImplIs(nullptr);
  EXPECT_EQ(ham->hamImpl()->fwkType()->fullName(), "Fru::SimHamImpl");
}

TEST_F(MakingAnImpl, EachStoreOfItIsToldToTheHam) {
  auto const ham = hamOfType("Support::ScribeHamImpl");
  Support::StoreWatcher watcher;
  watcher.watch(*ham);
  auto const made = ham->hamImpl();
  Ham::PtrConst(ham)->hamImplIs(nullptr);
  using Store = Support::StoreWatcher::Store;
  EXPECT_EQ(watcher.stores(), std::vector<Store>({{ham.ptr(), nullptr, made.ptr()}, {ham.ptr(), made.ptr(), nullptr}}));
}

TEST_F(MakingAnImpl, TheOuterOfTwoNestedReadsWins) {
  auto const ham = hamOfType("Support::ScribeHamImpl");
  HamImpl::Ptr nested;
  int depth = 0;
  ScribeHamImpl::duringInit = [&] {
    if (depth++ == 0) nested = ham->hamImpl();
  };
  auto const outer = ham->hamImpl();
  EXPECT_NE(outer, nested);
  EXPECT_EQ(ham->hamImpl(), outer);
}

TEST(HamImpl, RefusesWhatIsNotOverridden) {
  using Kiv::InternalException, Kiv::NoImplementationException;
  auto const impl = Kiv::make<HamImpl>("bare");
  U32 word = 0;
  U8 byte = 0;
  EXPECT_RAISES(impl->doRead(0, &word), InternalException, "Fru::HamImpl::read");
  EXPECT_RAISES(impl->doRead8(0, &byte), InternalException, "Fru::HamImpl::read");
  EXPECT_RAISES(impl->doWrite(0, 0), InternalException, "Fru::HamImpl::doWrite");
  EXPECT_RAISES(impl->doWrite8(0, 0), InternalException, "Fru::HamImpl::doWrite");
  EXPECT_RAISES(impl->doIrqFd(0, 0, nullptr), InternalException, "Fru::HamImpl::irqFd");
  EXPECT_RAISES(impl->barAddress(0), InternalException, "Fru::HamImpl::barAddress");
  EXPECT_RAISES(impl->barAddress64(0, 1), InternalException, "Fru::HamImpl::barAddress64");
  EXPECT_RAISES(impl->driverParameter("p"), NoImplementationException, "not supported on this device");
  EXPECT_RAISES(impl->driverParameterIs("p", "1"), NoImplementationException, "not supported on this device");
  EXPECT_RAISES(impl->driverParameterDel("p"), NoImplementationException, "Driver parameters cannot be deleted");
}

TEST(HamImpl, InitTakesTheHardwareAsPresentWithoutTellingAnyone) {
  auto const impl = Kiv::make<HamImpl>("bare");
  auto const observer = Kiv::box(impl);
  observer->onAttributeIs([](Kiv::AttributeId id, auto const&) { ADD_FAILURE() << "told of " << id; });
  EXPECT_FALSE(impl->hardwarePresent());
  impl->doInit(nullptr);
  EXPECT_TRUE(impl->hardwarePresent());
  EXPECT_EQ(impl->testReadAllFs(), 0xffffffff);
}

TEST(HamImpl, ReflectionReachesRegistersAndDriverParameters) {
  auto const impl = Kiv::box(hamOfType("Fru::SimPciHamImpl")->hamImpl());
  impl->set("data", U32{8}, U32{0x11223344});
  impl->set("data8", U32{9}, U8{0xaa});
  EXPECT_EQ(impl->get<U32>("data", U32{8}), 0x1122aa44);
  EXPECT_EQ(impl->get<U8>("data8", U32{11}), 0x11);
  for (char const* registers : {"data", "data8"}) {
    EXPECT_RAISES(impl->attributeDel(impl->attributeId(registers), Kiv::box(U32{8})), Kiv::NoImplementationException,
                  "Fru::HamImpl::dataDel");
    EXPECT_RAISES(impl->attributeDel(impl->attributeId(registers)), Kiv::TypeException, "kiv_index");
  }

  impl->set("driverParameter", "mask", "7");
  EXPECT_EQ(impl->get<Kiv::String8>("driverParameter", "mask"), "7");
  auto const scribe = Kiv::box(Kiv::make<ScribeHamImpl>("scribe"));
  auto const removed = scribe->attributeDel(scribe->attributeId("driverParameter"), Kiv::box("mask"));
  EXPECT_EQ(Kiv::unbox<Kiv::String8>(removed), "was mask");
}

TEST(HamDir, NamesTheFirstValueThatDiffersUnderATakenName) {
  auto const dir = hamDirFactory("hams");
  auto const base = hamOfType("");
  Ham::Ptr const ham = dir->hamIs("a", hamTypeRecursive, base, 16, 256, "f");
  EXPECT_EQ(dir->hamIs("a", hamTypeRecursive, base, 16, 256, "f").ptr(), ham.ptr());
  EXPECT_RAISES(dir->hamIs("a", hamTypeIO, base, 32, 256, "f"), Kiv::NameInUseException,
                "Reinstantiating the entity with name 'a' where constructor parameter attribute _kind has a different "
                "value of 'hamTypeIO' than the current value of 'hamTypeRecursive' not allowed");
  EXPECT_RAISES(dir->hamIs("a", hamTypeRecursive, hamOfType(""), 16, 1, "f"), Kiv::NameInUseException, "_base");
}

TEST(PciHamDir, MakesHamsOfKindPciAndComparesTheirOwnValues) {
  auto const dir = pciHamDirFactory("hams");
  Inventory::PciAddress const address(0, 3, 0, 1);
  PciHam::Ptr const ham = dir->hamIs("a", 16, 4096, "resource0", "nic", "", address, {1, 2}, true);
  EXPECT_EQ(std::tuple(ham->kind(), ham->offset(), ham->size()), std::tuple(hamTypePci, 16, 4096));
  EXPECT_FALSE(ham->base());
  EXPECT_RAISES(dir->hamIs("a", 16, 4096, "resource0", "nic", "", {}, {}, true), Kiv::NameInUseException, "_address");
  EXPECT_RAISES(dir->hamIs("a", 16, 4096, "resource0", "nic", "", address, {1, 2}, false), Kiv::NameInUseException,
                "_terminateOnHardwareRemoval has a different value of False");
}

TEST(Registration, OfTheHams) {
  EXPECT_THAT(Support::registered("Fru::HamType"), testing::EndsWith("7 hamTypeOther 0x20001/0x40200400 0x0\n"));
  EXPECT_EQ(Support::registered("Fru::Ham"), R"(
258 kind 0x220109/0x40000400 0x2
259 hamImpl 0x8022101/0x400 0x2
260 base 0x8220109/0x40000400 0x2
261 offset 0x220109/0x40000400 0x2
262 size 0x220109/0x40000400 0x2
263 filename 0x220109/0x40000400 0x2
264 hamImplType 0x222143/0x1000400 0x2
0 fwkKey 0x200001/0x400 0x0
)");
  EXPECT_EQ(Support::registered("Fru::PciHam"), R"(
386 deviceName 0x220109/0x40000400 0x2
387 pciDeviceStatusDirName 0x220109/0x40000400 0x2
388 address 0x220109/0x40000400 0x2
389 pciId 0x220109/0x40000400 0x2
390 terminateOnHardwareRemoval 0x220109/0x40000400 0x2
0 fwkKey 0x200001/0x400 0x0
)");
  EXPECT_EQ(Support::registered("Fru::HamImpl"), R"(
258 size 0x22143/0x400 0x2
259 offset 0x222143/0x400 0x2
260 data 0x1a20007/0x400 0x0
261 data8 0x1a20007/0x400 0x0
263 doWrite 0x22001/0x400 0x8
265 doWrite8 0x22001/0x400 0x8
266 hardwarePresent 0x222143/0x400 0x2
267 hardwareInstanceId 0x222143/0x400 0x2
268 doInit 0x22001/0x400 0x8
269 doWriteDriverParameter 0x22001/0x400 0x8
270 doReadDriverParameter 0x22001/0x400 0x8
271 readDriverParameterResult 0x222143/0x400 0x2
272 driverParameter 0x1822003/0x400 0x0
273 filename 0x222143/0x400 0x2
274 kind 0x222143/0x400 0x2
275 doIrqFd 0x22001/0x400 0x8
276 barAddress 0x22001/0x400 0x8
277 barAddress64 0x22001/0x400 0x8
278 testReadAllFs 0x222143/0x400 0x0
279 testReadAllFsCounter 0x222143/0x400 0x2
)");
  EXPECT_FALSE(HamImpl::_fwkType()->attr("kivHasAttrLogInterface"));
  for (char const* dir : {"Fru::HamDir", "Fru::PciHamDir"}) {
    EXPECT_EQ(Support::registered(dir), "\n258 ham 0x9a20143/0x11000400 0x22\n");
  }
}

} // namespace

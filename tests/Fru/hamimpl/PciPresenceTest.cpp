// Starting a PCI implementation, and following its device as it comes and goes.
#include <tests/Fru/hamimpl/Machine.h>

#include <Kiv/reflect/GenericIf.h>
#include <Kiv/tree/Dir.h>

namespace {

using PciPresence = PciMachine;

TEST_F(PciPresence, WithoutAStatusDirectoryTheDeviceIsSimplyThere) {
  auto const impl = implOf(describe("", 3, /*terminate=*/true));
  EXPECT_TRUE(impl->hardwarePresent());
  EXPECT_EQ(impl->hardwareInstanceId(), 0U);
  EXPECT_EQ(impl->pciId(), Inventory::PciId(0x1234, 0x5678));
  EXPECT_FALSE(impl->hamImplPciDeviceReactor() || impl->hamImplPciErrorReactor());
  EXPECT_TRUE(countsBusErrors());
  EXPECT_EQ(read32(impl, 8), 8U);
}

TEST_F(PciPresence, ADescriptionThatLeadsNowhereSaysWhatIsMissing) {
  EXPECT_RAISES(Fru::hamFactory("plain", Fru::hamTypePci, nullptr, 0, 0, "")->hamImpl(), Kiv::InternalException,
                "PciHam");
  EXPECT_RAISES(describe("/cell/%d", 3)->hamImpl(), Kiv::InternalException, "status directory /cell/2 is missing");
  EXPECT_RAISES(describe("", 256)->hamImpl(), Kiv::InternalException, "before it is present");
  EXPECT_RAISES(describe("", 257)->hamImpl(), Kiv::RangeException, "PciBusNumber::value < 0 or > 256 not allowed");

  auto const impl = fixedCard();
  EXPECT_RAISES(impl->hamImplPciDeviceReactorIs("card", nullptr, impl), Kiv::InternalException, "status directory");
  EXPECT_RAISES(impl->hamImplPciDeviceReactorIs("card", statusDir, nullptr), Kiv::InternalException, "implementation");
}

TEST_F(PciPresence, TheDirectoryNameIsNoPrintfFormat) {
  std::pair<char const*, char const*> const names[] = {
      {"%d-%d", "2-2"}, {"%%d", "%d"}, {"%%%d", "%2"}, {"%s%n%99999x%5d%", "%s%n%99999x%5d%"}};
  for (auto const& [pattern, name] : names) {
    auto const dir = Kiv::make<Hardware::PciDeviceStatusDir>(name);
    Kiv::globalDir()->subdirIs("cell")->entityPtrIs(dir);
    EXPECT_EQ(implOf(describe(Kiv::String8("/cell/") + pattern, 3))->pciDeviceStatusDir(), dir) << pattern;
  }
}

TEST_F(PciPresence, TheWindowFollowsTheDeviceToAnotherBus) {
  auto const impl = removableCard();
  auto const changes = Changes::of(impl);
  EXPECT_RAISES(read32(impl, 0), Kiv::InternalException, "before it is present");

  TraceCapture traces("Ham/7");
  list(3);
  list(9, "neighbour");
  EXPECT_THAT(traces.take(), testing::Each("handlePciDevice 0000:03:00.1 hardwarePresent True instance 1"));
  EXPECT_THAT(changes->take(), ElementsAre("hardwareInstanceId", "hardwarePresent"));
  EXPECT_EQ(read32(impl, 8), 8U);

  EXPECT_TRUE(isMapped("resource0"));
  statusDir->pciDeviceStatusDel("card");
  EXPECT_FALSE(isMapped("resource0"));
  EXPECT_FALSE(impl->hardwarePresent());
  EXPECT_THAT(changes->take(), ElementsAre("mem", "hardwarePresent"));
  EXPECT_RAISES(read32(impl, 0), Kiv::InternalException, "the status record of card is missing");

  mounts.unplug("0000:03:00.1");
  writeFile(mounts.plug("0000:05:00.1") / "resource0", std::string(0x1000, 5));
  list(5);
  EXPECT_EQ(impl->hardwareInstanceId(), 2U);
  EXPECT_EQ(read32(impl, 8), 0x05050505U);
  EXPECT_TRUE(busErrors == 0 && countsBusErrors());
}

TEST_F(PciPresence, ABusNumberFromAPeerIsChecked) {
  list(257);
  EXPECT_RAISES(removableCard()->address(), Kiv::RangeException, "PciBusNumber::value < 0 or > 256 not allowed");
}

TEST_F(PciPresence, TheReactorsDoNotKeepTheImplementationAlive) {
  auto const status = list(3);
  auto impl = removableCard();
  read32(impl, 0);
  EXPECT_TRUE(isMapped("resource0"));
  auto const reactor = impl->hamImplPciDeviceReactor();
  Kiv::WeakPtr<Fru::PciHamImpl> const watched(impl);

  impl = nullptr;
  EXPECT_FALSE(watched.lock());
  EXPECT_FALSE(isMapped("resource0"));
  EXPECT_EQ(status->kivFirstNotifiee(), nullptr);
  EXPECT_FALSE(reactor->hasNotificationActive());
  EXPECT_RAISES(reactor->handlePciDevice("card"), Kiv::InternalException, "implementation is missing");
}

TEST_F(PciPresence, StartingAgainReplacesOnlyTheReactorWhoseRecordHasAppeared) {
  auto const ham = describe(statusDirName, 256);
  auto const impl = implOf(ham);
  auto const status = list(3);
  EXPECT_FALSE(impl->hamImplPciErrorReactor()->pciDeviceStatus());

  auto const changes = Changes::of(impl);
  impl->doInit(ham);
  EXPECT_THAT(changes->take(), ElementsAre("hamImplPciErrorReactor"));
  EXPECT_EQ(impl->hamImplPciErrorReactor()->pciDeviceStatus(), status);
}

TEST_F(PciPresence, AWindowThatCannotBeOpenedTellsWhy) {
  std::pair<int, char const*> const advice[] = {{ENOENT, "mmap file not found, check device is present"},
                                                {EACCES, "permission denied, you must be root to access hardware"},
                                                {EIO, "unable to open mmap file, check device is present"}};
  auto const fixed = fixedCard();
  for (auto const& cause : advice) {
    EXPECT_RAISES((errno = cause.first, fixed->handleMapFileNotFound()), Kiv::ErrnoException,
                  cause.second + (": " + errorString(cause.first)));
  }

  list(4);
  auto const impl = removableCard();
  EXPECT_EQ(printedBy([&] { EXPECT_EQ(read32(impl, 0), untouched); }),
            "hardwarePresent true but no kernel device 0000:04:00.1, assuming device removed\n");
  EXPECT_EQ(busErrors, 1);
  impl->hardwarePresentIs(false);
  EXPECT_RAISES(read32(impl, 0), Kiv::ErrnoException, "unable to access hotplug device when it is not present");
}

TEST_F(PciPresence, ReflectionSeesWhatTheImplementationOverrides) {
  auto const impl = removableCard();
  auto const reflected = Kiv::box(impl);
  std::vector<Kiv::AttributeId> reported;
  reflected->onAttributeIs([&](Kiv::AttributeId id, auto const&) { reported.push_back(id); });
  list(3);
  impl->sizeIs(16);
  EXPECT_THAT(reported, ElementsAre(267, 266, 258));
  EXPECT_EQ(reflected->get<Inventory::PciAddress>("address").bus().value(), 3);
  EXPECT_EQ(reflected->get<U32>("data", U32{12}), 12U);
  EXPECT_EQ(reflected->get<U32>("size"), 16U);
  EXPECT_ANY_THROW(reflected->set("size", U32{4}));

  reflected->set("hardwarePresent", false);
  EXPECT_EQ(impl->mem(), nullptr);
}

TEST_F(PciPresence, ARemovalBeforeAnyAccessEndsNoAgent) {
  list(3);
  auto const impl = removableCard(/*terminate=*/true);
  EXPECT_FALSE(countsBusErrors());
  std::signal(SIGBUS, SIG_DFL);
  statusDir->pciDeviceStatusDel("card");
  EXPECT_FALSE(impl->hardwarePresent());
}

} // namespace

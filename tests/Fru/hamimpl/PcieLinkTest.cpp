// Switching the link above a fixed device.
#include <tests/Fru/hamimpl/Machine.h>

#include <Fru/PciUtils.h>

namespace {

using namespace std::string_literals;
using testing::Contains;
using testing::HasSubstr;

constexpr U32 knownPort = 0x14391022;
constexpr char stateFile[] = "/var/run/rc-pci-port-fap0";

struct PcieLink : PciMachine {
  PcieLink() { portIs(knownPort, 0x70110040); }

  void portIs(U32 identity, U32 control) {
    std::vector<U32> words(64);
    words[0] = identity;
    words[0x68 / 4] = control;
    writeFile(port, bytesOf(words));
  }
  U32 control() const { return wordIn(port, 0x68); }

  /// What is traced after the line that every call begins with, each after its level.
  std::vector<std::string> run(Kiv::Name const& name, Fru::PciHamImpl::PtrConst const& device, bool disable) {
    TraceCapture traces("PciUtils/0-7");
    Fru::tryCtrlFixedFapPcieLink(name, device, disable);
    std::vector<std::string> lines;
    for (auto const& record : traces.records)
      lines.push_back(std::to_string(record.level) + " " + record.text.stdString());
    return lines;
  }
  auto disable() { return run("fap0", impl, true); }
  auto enable() { return run("fap0", nullptr, false); }

  std::filesystem::path const port = mounts.portFolder() / "config";
  Fru::PciHamImpl::Ptr const impl = fixedCard();
};

TEST_F(PcieLink, ComesUpAgainThroughTheSavedPortAfterTheDeviceHasGone) {
  std::string const before = readFile(port);
  std::string const identity = "1 tryCtrlFixedFapPcieLink : vendor id = 0x1022, device id = 0x1439";
  writeFile(stateFile, std::string(300, 'x'));
  EXPECT_THAT(disable(), ElementsAre("0 savePciState : saving PCI state to file "s + stateFile, identity,
                                     "0 tryCtrlFixedFapPcieLink disable the downstream PCIe link for fap0"));
  EXPECT_EQ(control(), 0x70110050U);

  mounts.unplug("0000:03:00.1");
  EXPECT_THAT(disable(), ElementsAre("2 Failed to get root sysfs path, link is already down"));
  auto const start = std::chrono::steady_clock::now();
  EXPECT_THAT(enable(), ElementsAre("0 restorePciState : restoring PCI state from file "s + stateFile, identity,
                                    "0 tryCtrlFixedFapPcieLink enable the downstream PCIe link for fap0"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(readFile(port), before);
  EXPECT_EQ(readFile(stateFile), "/sys/bus/pci/devices/../../../devices/pci0000:00/0000:00:02.0/config");
}

TEST_F(PcieLink, APortThatIsUnknownOrGoneIsLeftAlone) {
  for (auto const& [identity, word] :
       {std::pair(0x14381022U, 0U), {0x14390008, 0}, {0xffffffff, 0}, {knownPort, 0xffffffff}}) {
    portIs(identity, word);
    std::filesystem::remove(stateFile);
    disable();
    EXPECT_EQ(control(), word);
    EXPECT_EQ(std::filesystem::status(stateFile).permissions() & ~std::filesystem::perms::group_read,
              std::filesystem::perms::owner_read);
    enable();
    EXPECT_EQ(control(), word);
  }

  std::filesystem::resize_file(port, 0x6a);
  EXPECT_THAT(disable(), Contains(HasSubstr("failed to reach the port")));
  EXPECT_EQ(std::filesystem::file_size(port), 0x6aU);
}

TEST_F(PcieLink, StaysUpUnlessThePortIsSavedWhole) {
  std::string const failed = "2 tryCtrlFixedFapPcieLink failed to save PCI state";
  // The port's word lies beyond this limit too, but a write to it would raise a signal.
  auto const traced = (WriteLimit(10), disable());
  EXPECT_THAT(traced, ElementsAre(testing::_, "0 savePciState failed to write to file "s + stateFile, failed));

  std::filesystem::remove(stateFile);
  std::filesystem::create_directory(stateFile);
  EXPECT_THAT(disable(), ElementsAre(testing::_, failed));
  EXPECT_EQ(control(), 0x70110040U);
}

TEST_F(PcieLink, StaysDownWithoutASavedPort) {
  std::string const failed = "2 tryCtrlFixedFapPcieLink failed to restore PCI state";
  EXPECT_THAT(enable(), ElementsAre(testing::_, "0 restorePciState failed to open file "s + stateFile, failed));
  writeFile(stateFile, "");
  EXPECT_THAT(enable(), ElementsAre(testing::_, failed));
}

TEST_F(PcieLink, ANameThatCouldLeadToAnotherFileTouchesNothing) {
  std::filesystem::create_directory("/var/run/rc-pci-port-x");
  writeFile(stateFile, port.string());
  for (auto const& name : {"x/../rc-pci-port-fap0"s, "fap0\0x"s}) {
    for (bool const disable : {true, false}) {
      EXPECT_THAT(run(name, impl, disable), ElementsAre(HasSubstr("refuses a link name")));
    }
  }
  EXPECT_EQ(readFile(stateFile), port);
  EXPECT_EQ(control(), 0x70110040U);
}

TEST_F(PcieLink, WithoutARealDeviceNothingIsTouchedAndNothingRaises) {
  EXPECT_THAT(run("fap0", nullptr, true), ElementsAre(HasSubstr("without the device's implementation")));
  auto const absent = removableCard();
  EXPECT_THAT(run("fap0", absent, true), IsEmpty());
  absent->hardwarePresentIs(true);
  EXPECT_THAT(run("fap0", absent, true), ElementsAre(HasSubstr("the status record of card is missing")));
  setenv("SIMULATION_VMID", "", 1);
  EXPECT_THAT(disable(), ElementsAre("2 In Simulation mode. Returning"));

  EXPECT_TRUE(std::filesystem::is_empty("/var/run"));
  EXPECT_EQ(control(), 0x70110040U);
}

} // namespace

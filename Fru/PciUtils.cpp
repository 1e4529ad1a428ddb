// Finding the port above a device, remembering it, and switching its link.
#include <Fru/PciUtils.h>
#include <Kiv/system/OwnedFd.h>
#include <Kiv/system/Trace.h>

#include <cstdlib>
#include <fcntl.h>

KIV_TRACE_FACILITY("PciUtils");

namespace Fru {

namespace {

/// The helpers trace in its name.
constexpr char operation[] = "tryCtrlFixedFapPcieLink";

constexpr char pciDevices[] = "/sys/bus/pci/devices/";
constexpr std::size_t longestPath = 511;
constexpr mode_t stateFileMode = 0440;

// The one kind of port that is known, and its configuration space.
constexpr U32 knownVendor = 0x1022;
constexpr U32 knownDevice = 0x1439;
constexpr off_t identityOffset = 0x00;
constexpr off_t linkControlOffset = 0x68;
constexpr U32 linkDisable = 1 << 4;
constexpr useconds_t linkTrainingTime = 20'000;

/// Empty if there is none to be had.
using Path = std::string;

Path giveUp(Kiv::String8 const& reason) {
  KIV_TRACE_AS(operation, 2, operation << " " << reason);
  return {};
}

bool savePciState(Path const& stateFile, std::string_view state) {
  KIV_TRACE(0, __func__ << " : saving PCI state to file " << stateFile);
  Kiv::OwnedFd const file(::open(stateFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, stateFileMode));
  if (!file) return false;
  if (::write(file.get(), state.data(), state.size()) == std::ssize(state)) return true;
  KIV_TRACE(0, __func__ << " failed to write to file " << stateFile);
  return false;
}

Path restorePciState(Path const& stateFile) {
  KIV_TRACE(0, __func__ << " : restoring PCI state from file " << stateFile);
  Kiv::OwnedFd const file(::open(stateFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    KIV_TRACE(0, __func__ << " failed to open file " << stateFile);
    return {};
  }
  char state[longestPath + 1] = {};
  return ::read(file.get(), state, longestPath) > 0 ? state : "";
}

/// The configuration file of the port above a device. The device's link in sysfs ends in "port/device".
Path findPort(PciHamImpl const& device) {
  Path link = pciDevices;
  try {
    link += device.address().stringValue();
  } catch (Kiv::Exception const& error) {
    return giveUp(error.text());
  }

  char target[longestPath + 1] = {};
  if (::readlink(link.c_str(), target, longestPath) < 0) {
    KIV_TRACE_AS(operation, 2, "Failed to get root sysfs path, link is already down");
    return {};
  }
  std::size_t const slash = std::string_view(target).rfind('/');
  Path config = pciDevices + Path(target).substr(0, slash) + "/config";
  if (slash == Path::npos || config.size() > longestPath) return giveUp("found no port above " + link);
  return config;
}

Path savePort(Path const& stateFile, PciHamImpl::PtrConst const& device) {
  if (!device) return giveUp("cannot disable a link without the device's implementation");
  if (!device->hardwarePresent()) return {};
  Path const config = findPort(*device);
  return config.empty() || savePciState(stateFile, config) ? config : giveUp("failed to save PCI state");
}

Path restorePort(Path const& stateFile) {
  Path const config = restorePciState(stateFile);
  return config.empty() ? giveUp("failed to restore PCI state") : config;
}

/// False if the word cannot be read, or reads as that of a port that is gone.
bool readWord(Kiv::OwnedFd const& config, off_t offset, U32& word) {
  return ::pread(config.get(), &word, sizeof word, offset) == sizeof word && word != 0xffffffff;
}

/// False if the port's file failed. A port of another kind is left alone, which is no failure.
bool switchLink(Path const& path, Kiv::Name const& name, bool disable) {
  Kiv::OwnedFd const config(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  U32 identity = 0;
  if (!config || !readWord(config, identityOffset, identity)) return false;
  U32 const vendor = identity & 0xffff;
  U32 const device = identity >> 16;
  KIV_TRACE_AS(operation, 1, operation << Kiv::format(" : vendor id = 0x%x, device id = 0x%x", vendor, device));
  if (vendor != knownVendor || device != knownDevice) return true;

  KIV_TRACE_AS(operation, 0,
               operation << (disable ? " disable" : " enable") << " the downstream PCIe link for " << name);
  U32 control = 0;
  if (!readWord(config, linkControlOffset, control)) return false;
  control = disable ? control | linkDisable : control & ~linkDisable;
  if (::pwrite(config.get(), &control, sizeof control, linkControlOffset) != sizeof control) return false;
  if (!disable) ::usleep(linkTrainingTime);
  return true;
}

} // namespace

void tryCtrlFixedFapPcieLink(Kiv::Name name, PciHamImpl::PtrConst hamImpl, bool disable) {
  KIV_TRACE(8, operation);
  if (std::getenv("SIMULATION_VMID")) {
    KIV_TRACE(2, "In Simulation mode. Returning");
    return;
  }
  if (name.view().find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    giveUp("refuses a link name with '/' or a NUL: " + name);
    return;
  }

  Path const stateFile = ("/var/run/rc-pci-port-" + name.stdString()).substr(0, longestPath);
  Path const config = disable ? savePort(stateFile, hamImpl) : restorePort(stateFile);
  if (!config.empty() && !switchLink(config, name, disable)) giveUp("failed to reach the port at " + config);
}

} // namespace Fru

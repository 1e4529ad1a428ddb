// Where a PCI device is, and what happens when it comes and goes.
#include <Fru/HamImpl.h>
#include <Fru/HamImpl/BusError.h>
#include <Kiv/system/Trace.h>
#include <Platform/Cell.h>

#include <cerrno>

// Ties a mapped register file to a PCI device that may come and go. doInit copies the description,
// then either marks the device present at once, when there is no status directory, or starts two
// reactors that follow its status record. address() is worked out anew on each call, so the paths
// built from it follow the device. Changes of presence arrive in handleHardwarePresent, which
// drops the mapping on removal.
KIV_TRACE_FACILITY("Ham");

namespace Fru {

using Inventory::PciAddress;
using Inventory::PciBusNumber;

namespace {

/// Puts the cell's number for "%d" and a percent sign for "%%". A peer may have sent the pattern, so printf never sees
/// it.
Kiv::String8 pathInThisCell(std::string_view pattern) {
  std::string path;
  // Any other use of a percent sign is copied as it stands. In cell 2, "a%d/%%d" becomes "a2/%d":
  // both characters of "%%" are consumed together, so the d after them is not taken for part of a
  // "%d".
  while (!pattern.empty()) {
    bool const isCell = pattern.starts_with("%d");
    path += isCell ? std::to_string(Cell::cellId()) : std::string(1, pattern.front());
    pattern.remove_prefix(isCell || pattern.starts_with("%%") ? 2 : 1);
  }
  return path;
}

/// A bus number that came from a peer has not been checked yet.
PciAddress checked(PciAddress const& address) {
  Kiv::withinLimits(PciBusNumber::KivAttrs::value, address.bus().value());
  return address;
}

[[noreturn]] void throwNotPresent(Kiv::String8 const& reason) {
  Kiv::throwInternalException("the hardware is reached before it is present: " + reason);
}

char const* adviceOn(int error) {
  switch (error) {
    case ENOENT: return "mmap file not found, check device is present";
    case EACCES: return "permission denied, you must be root to access hardware";
    default: return "unable to open mmap file, check device is present";
  }
}

} // namespace

void PciHamImpl::doInit(Ham::PtrConst const& ham) {
  auto const description =
      Kiv::required(Kiv::dynamicCast<PciHam const>(ham), "the Fru::PciHam of a PCI implementation");
  deviceNameIs(description->deviceName());
  if (!deviceName().empty() && !description->pciDeviceStatusDirName().empty()) {
    Kiv::String8 const path = pathInThisCell(description->pciDeviceStatusDirName());
    pciDeviceStatusDirIs(entity<Hardware::PciDeviceStatusDir>(path));
    Kiv::required(pciDeviceStatusDir(), ("the PCI status directory " + path).c_str());
  }
  addressIs(description->address());
  // Set before the reactors start, because the first report of presence makes
  // handleHardwarePresent read it.
  terminateOnHardwareRemovalIs(description->terminateOnHardwareRemoval());
  pciIdIs(description->pciId());

  auto const statusDir = pciDeviceStatusDir();
  if (!statusDir) {
    KIV_TRACE(7, __func__ << "hardcoded hardware present");
    hardwarePresent_ = true;
    address(); // Raises if the bus is undefined, since nothing could define it later.
    return;
  }
  KIV_TRACE(7, __func__ << "Starting bus reactor");
  hamImplPciDeviceReactorIs(deviceName(), statusDir, this);
  KIV_TRACE(7, __func__ << "Starting pci error reactor");
  hamImplPciErrorReactorIs(deviceName(), statusDir->pciDeviceStatus(deviceName()), this);
}

PciAddress PciHamImpl::address() const {
  // Without a directory the configured address counts; with one, the record alone decides.
  if (!pciDeviceStatusDir_) {
    if (address_.bus() == PciBusNumber::undefined()) throwNotPresent("the bus of " + name() + " is undefined");
    return checked(address_);
  }
  auto const status = pciDeviceStatusDir_->pciDeviceStatus(deviceName());
  if (!status) throwNotPresent("the status record of " + deviceName() + " is missing");
  auto const addr = status->addr();
  return checked({addr.domain(), addr.busNumber(), addr.device(), addr.function()});
}

void PciHamImpl::doMmapFile(Kiv::String8 filename) {
  MemoryMappedHamImpl::doMmapFile(sysfsFilePath(std::move(filename)));
}

void PciHamImpl::handleMapFileNotFound() {
  // Kept at once, since the calls below may change errno.
  int const cause = errno;
  if (!pciDeviceStatusDir()) throw Kiv::ErrnoException(cause, adviceOn(cause));
  if (!hardwarePresent()) throw Kiv::ErrnoException(cause, "unable to access hotplug device when it is not present");
  // The record says present, yet the file could not be opened. If the raised signal does not end
  // the process, this returns with nothing mapped, and the access that asked for the mapping does
  // nothing.
  assumeDeviceRemoved("hardwarePresent true but no kernel device " + address().stringValue());
}

void PciHamImpl::handleHardwarePresent() {
  if (hardwarePresent()) {
    if (terminateOnHardwareRemoval()) catchBusErrors();
  } else if (mem()) {
    // Assigning an empty Mapping swaps the old one into the temporary, whose destructor unmaps it.
    // The pointer has to be cleared too, or ensureMapped would go on using the old address; once
    // it is null, the next access maps the file again.
    mapping_ = {};
    memIs(nullptr);
    if (terminateOnHardwareRemoval()) raiseBusError();
  }
}

void PciHamImpl::handleDelete() {
  mapping_ = {};
  mem_ = nullptr;
}

} // namespace Fru

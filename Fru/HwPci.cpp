// The usual notation of a PCI function's address.
#include <Fru/HwPci.h>

Kiv::String8 Hardware::PciDeviceAddr::stringValue() const {
  return Inventory::PciAddress(domain(), busNumber(), device(), function()).stringValue();
}

// The usual notation of a PCI address.
#include <Fru/PciTypes.h>

Kiv::String8 Inventory::PciAddress::stringValue() const {
  return Kiv::format("%04x:%02x:%02x.%01x", domain(), bus().value(), slot(), function());
}

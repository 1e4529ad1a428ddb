// The guest's removable card: an emulated device below a PCI Express port.
//
// All tests share one boot, so each leaves the card plugged in.
#pragma once

#include <Fru/PciTypes.h>

#include <filesystem>

namespace Guest {

inline Inventory::PciAddress const cardAddress(0, 1, 0, 0);
inline Inventory::PciId const cardId(0x1234, 0x11e8);
inline std::filesystem::path const cardFolder = "/sys/bus/pci/devices/0000:01:00.0";

/// The registers in the card's resource0, all of 32 bits. Any other address reads all ones.
enum CardRegister : U32 {
  identity = 0x00,
  /// Reads back the inverse of what was written.
  inverter = 0x04,
  raiseInterrupt = 0x60,
  acknowledgeInterrupt = 0x64,
};
constexpr U32 cardIdentity = 0x010000ed;

/// Both return when the kernel has followed, and raise if it does not. A new card answers at once.
void unplugCard();
void plugCard();

} // namespace Guest

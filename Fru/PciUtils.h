// Control of the PCI Express link above a device that is fixed in place.
#pragma once

#include <Fru/HamImpl.h>

namespace Fru {

/// Takes down, or brings up again, the link between the device of `hamImpl` and the port above it. Only a port that
/// identifies itself as 1022:1439 is touched, and nothing at all while SIMULATION_VMID is set.
///
/// A device whose link is down cannot lead to its port, so disabling saves the port's location in /var/run under
/// `name`, which must have no '/' or NUL. Enabling needs only that name, and then waits 20 ms for the link.
///
/// It never raises: the trace facility "PciUtils" tells what came of it.
void tryCtrlFixedFapPcieLink(Kiv::Name name, PciHamImpl::PtrConst hamImpl, bool disable);

} // namespace Fru

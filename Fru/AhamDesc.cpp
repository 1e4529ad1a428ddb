// Making a description's engine on first use.
#include <Fru/AhamDesc.h>

namespace Hardware {

void AhamDesc::doMakeAham() {
  Kiv::throwNoImplementationException("AhamDesc::doMakeAham must be implemented by the derived class");
}

} // namespace Hardware

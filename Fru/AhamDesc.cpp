// Making a description's engine on first use.
#include <Fru/AhamDesc.h>

namespace Hardware {

Aham::Ptr AhamDesc::aham() const {
  if (!aham_) const_cast<AhamDesc*>(this)->doMakeAham();
  return aham_;
}

void AhamDesc::doMakeAham() {
  Kiv::throwNoImplementationException("AhamDesc::doMakeAham must be implemented by the derived class");
}

} // namespace Hardware

// How the handle of an interrupt passes requests on to its implementation.
#include <Fru/IntCtrl.h>

namespace Fru {

namespace {

// Forwards interrupt requests from the handle to its implementation, and raises through implOf if
// the handle has none. The defaults of IntCtrlImpl raise as well, so a kind of controller need
// override only the operations it supports.
IntCtrlImpl::Ptr implOf(IntCtrl const& handle) {
  return Kiv::required(handle.impl(), "The implementation of the interrupt controller");
}

} // namespace

void IntCtrl::doMakeImpl() { Kiv::throwInternalException("doMakeImpl not implemented"); }

void IntCtrl::maskedIs(bool masked) {
  if (masked) return implOf(*this)->doMask();
  implOf(*this)->doUnmask();
}

void IntCtrl::clearedIs(bool cleared) {
  // Clearing is a one-way request, so false is refused before the implementation is even looked
  // up.
  if (!cleared) Kiv::throwRangeException("cleared can only be set to true");
  implOf(*this)->doClear();
}

void IntCtrl::doWait() { implOf(*this)->doWait(); }

void IntCtrlImpl::doMask() { Kiv::throwInternalException("no doMask here"); }
void IntCtrlImpl::doUnmask() { Kiv::throwInternalException("no doUnmask here"); }
void IntCtrlImpl::doClear() { Kiv::throwInternalException("no doClear here"); }
U1 IntCtrlImpl::readStatus() { Kiv::throwInternalException("no readStatus here"); }
void IntCtrlImpl::doWait() { Kiv::throwInternalException("no doWait here"); }
void IntCtrlImpl::doOpenFile() { Kiv::throwInternalException("no doOpenFile here"); }

} // namespace Fru

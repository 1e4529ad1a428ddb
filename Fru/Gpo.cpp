// How asserting an output turns into driving its pin high or low.
#include <Fru/Gpo.h>

namespace Fru {

namespace {

GpoImpl::Ptr implOf(Gpo const& gpo) { return Kiv::required(gpo.impl(), "The implementation of the GPO"); }

/// The only active type under which a pin is high when it is in that state.
ActiveType highWhen(bool asserted) { return asserted ? activeHigh : activeLow; }

void drive(GpoImpl& pin, ActiveType activeType, bool asserted) {
  if (activeType == highWhen(asserted)) return pin.doSet();
  pin.doClear();
}

} // namespace

void Gpo::doMakeImpl() { Kiv::throwInternalException("doMakeImpl unimplemented"); }

void Gpo::assertedIs(bool asserted) {
  // First, because `doMakeImpl` may be what sets the active type.
  auto const pin = implOf(*this);
  drive(*pin, activeType(), asserted);
}

bool Gpo::asserted() const {
  implOf(*this)->doRead();
  bool const high = implOf(*this)->lastReadState();
  return high == (activeType() == activeHigh);
}

// Unlike the handle, these two refuse an active type that is no enumerator.
void GpoImpl::doEnable() { drive(*this, ActiveTypeInstance(activeType()), true); }
void GpoImpl::doDisable() { drive(*this, ActiveTypeInstance(activeType()), false); }

void GpoImpl::doSet() { Kiv::throwInternalException("no doSet here"); }
void GpoImpl::doClear() { Kiv::throwInternalException("no doClear here"); }
void GpoImpl::doRead() { Kiv::throwInternalException("no doRead here"); }

} // namespace Fru

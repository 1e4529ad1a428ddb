// How a HAM gets its implementation, and what an implementation does unless it overrides it.
#include <Fru/Ham.h>

#include <cstdlib>

namespace Fru {
namespace {

char const* unlessSimulated(char const* real, char const* simulated) {
  return std::getenv("SIMULATION_VMID") ? simulated : real;
}

/// Implementations are known by name alone, so that this module depends on none of them.
Kiv::String8 implTypeName(Ham const& ham) {
  switch (ham.kind()) {
    case hamTypeSim: return "Fru::SimHamImpl";
    case hamTypeMemory: return "Fru::MemoryHamImpl";
    case hamTypeMemMapped: return unlessSimulated("Fru::MemoryMappedHamImpl", "Fru::SimHamImpl");
    case hamTypePci: return unlessSimulated("Fru::PciHamImpl", "Fru::SimPciHamImpl");
    case hamTypeIO: return unlessSimulated("Fru::IOHamImpl", "Fru::SimPciHamImpl");
    case hamTypeDmamem: return "Fru::DmamemHamImpl";
    case hamTypeOther: return ham.hamImplType();
    default: return {}; // A peer may announce a kind that is unknown here.
  }
}

HamImpl::Ptr makeHamImpl(Ham::PtrConst ham, U32 size, U32 offset) {
  // A base is older than its windows, so the chain ends.
  while (ham->kind() == hamTypeRecursive) {
    KIV_INVARIANT(ham->base());
    KIV_INVARIANT(ham->base()->size() == 0 || size <= ham->base()->size());
    ham = ham->base();
    offset += ham->offset();
  }

  Kiv::String8 const typeName = implTypeName(*ham);
  auto impl = Kiv::dynamicCast<HamImpl>(Kiv::Entity::newEntity(typeName, ham->name()));
  if (!impl) throw Kiv::TypeException(Kiv::format("%s is not a Fru::HamImpl", typeName.c_str()));
  impl->sizeIs(size);
  impl->offsetIs(offset);
  impl->filenameIs(ham->filename());
  impl->kindIs(ham->kind());
  impl->doInit(ham);
  return impl;
}

[[noreturn]] void throwNoDriverParameters() {
  Kiv::throwNoImplementationException("Driver parameters are not supported on this device");
}

} // namespace

HamImpl::Ptr Ham::hamImpl() const {
  if (!hamImpl_) Kiv::store(*this, hamImpl_, makeHamImpl(this, size(), offset()));
  return hamImpl_;
}

U32 HamImpl::size() const { return size_; }

void HamImpl::doInit(Ham::PtrConst const&) { hardwarePresent_ = true; }

void HamImpl::doRead(U32, U32*) { Kiv::throwInternalException("Fru::HamImpl::read"); }
void HamImpl::doRead8(U32, U8*) { Kiv::throwInternalException("Fru::HamImpl::read"); }
void HamImpl::doWrite(U32, U32) { Kiv::throwInternalException("Fru::HamImpl::doWrite"); }
void HamImpl::doWrite8(U32, U8) { Kiv::throwInternalException("Fru::HamImpl::doWrite"); }
void HamImpl::doIrqFd(U32, U32, Kiv::FileDescriptor::Ptr const&) { Kiv::throwInternalException("Fru::HamImpl::irqFd"); }
U32 HamImpl::barAddress(U8) { Kiv::throwInternalException("Fru::HamImpl::barAddress"); }
U64 HamImpl::barAddress64(U8, U8) { Kiv::throwInternalException("Fru::HamImpl::barAddress64"); }
void HamImpl::dataDel(U32) { Kiv::throwNoImplementationException("Fru::HamImpl::dataDel"); }

void HamImpl::doWriteDriverParameter(Kiv::String8, Kiv::String8) { throwNoDriverParameters(); }
void HamImpl::doReadDriverParameter(Kiv::String8) { throwNoDriverParameters(); }

Kiv::String8 HamImpl::driverParameter(Kiv::String8 parameter) const {
  // All that a read changes is the last result, which a read-only object may set.
  const_cast<HamImpl*>(this)->doReadDriverParameter(std::move(parameter));
  return readDriverParameterResult();
}

void HamImpl::driverParameterIs(Kiv::String8 parameter, Kiv::String8 value) {
  doWriteDriverParameter(std::move(parameter), std::move(value));
}

Kiv::String8 HamImpl::driverParameterDel(Kiv::String8) {
  Kiv::throwNoImplementationException("Driver parameters cannot be deleted");
}

} // namespace Fru

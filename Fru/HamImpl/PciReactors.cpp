// Following a PCI device's status record: whether there is one, and the errors that it counts.
#include <Fru/HamImpl.h>
#include <Kiv/system/Trace.h>

#include <cstdlib>
#include <iostream>

// Turns changes in a PCI device's status record into the state of its implementation and into
// printed diagnostics. The device reactor asks the status directory for the record: whether there
// is one becomes hardwarePresent, whose setter may end the process. The error reactor picks a
// table of causes by severity and hands it to printErrors, provided that the implementation has
// printOnPciError set.
KIV_TRACE_FACILITY("Ham");

namespace Fru {

using Status = Hardware::PciDeviceStatus;

namespace {

// Pairs the name to print with the getter that reads the count, so that one loop in printErrors
// serves all three tables.
struct Counter {
  char const* name;
  U32 (Status::*read)() const;
};

constexpr Counter correctableCauses[] = {
    {"receiverError", &Status::receiverError},
    {"badTlp", &Status::badTlp},
    {"badDllp", &Status::badDllp},
    {"replayNumRollover", &Status::replayNumRollover},
    {"replayTimerTimeout", &Status::replayTimerTimeout},
};

constexpr Counter nonFatalCauses[] = {
    {"completionTimeout", &Status::completionTimeout},
    {"poisonedTlp", &Status::poisonedTlp},
    {"completerAbort", &Status::completerAbort},
    {"unexpectedCompletion", &Status::unexpectedCompletion},
    {"ecrcError", &Status::ecrcError},
    {"unsupportedRequestError", &Status::unsupportedRequestError},
};

constexpr Counter fatalCauses[] = {
    {"trainingError", &Status::trainingError},
    {"dataLinkProtocolError", &Status::dataLinkProtocolError},
    {"flowControlProtocolError", &Status::flowControlProtocolError},
    {"receiverOverflow", &Status::receiverOverflow},
    {"malformedTlp", &Status::malformedTlp},
};

bool printsErrors(HamImpl::Ptr const& hamImpl) {
  return Kiv::required(Kiv::dynamicCast<PciHamImpl>(hamImpl), "the error reactor's Fru::PciHamImpl")->printOnPciError();
}

void printErrors(Status::PtrConst const& watched, std::span<Counter const> causes) {
  Status const& status = *Kiv::required(watched, "the error reactor's status record");
  for (auto const& [name, read] : causes) {
    // Counts are printed as they stand in the record, not as the change since the last report, and
    // zeros are left out.
    U32 const count = (status.*read)();
    if (count != 0) std::cout << Kiv::format("Error count pciDeviceStatus()->%s() -> %u", name, count) << std::endl;
  }
  // The address is all numbers, so a peer cannot put words into the command. Its failure is no reason to stop.
  Kiv::String8 const command = "lspci -vvv -s " + status.addr().stringValue();
  // std::system waits until the command ends, so the handler that called this is held up for as
  // long.
  if (int const result = std::system(command.c_str())) KIV_TRACE(7, command << " failed with status " << result);
}

} // namespace

void HamImplPciErrorReactor::handleInitialized() {}

void HamImplPciErrorReactor::handleCorrectableError(Kiv::Name) {
  if (printsErrors(hamImpl())) printErrors(pciDeviceStatus(), correctableCauses);
}

void HamImplPciErrorReactor::handleUncorrectableNonFatalError(Kiv::Name) {
  if (printsErrors(hamImpl())) printErrors(pciDeviceStatus(), nonFatalCauses);
}

void HamImplPciErrorReactor::handleUncorrectableFatalError(Kiv::Name) {
  if (!printsErrors(hamImpl())) return;
  KIV_TRACE(0, __func__ << " for device " << deviceName());
  printErrors(pciDeviceStatus(), fatalCauses);
}

// A record that is there from the start is taken in here, without waiting for a change.
void HamImplPciDeviceReactor::handleInitialized() { handlePciDevice({}); }

void HamImplPciDeviceReactor::handlePciDevice(Kiv::Name) {
  auto const impl = Kiv::required(hamImpl(), "the device reactor's implementation");
  auto const status =
      Kiv::required(pciDeviceStatusDir(), "the device reactor's status directory")->pciDeviceStatus(deviceName());
  if (!status) {
    KIV_TRACE(7, __func__ << " hardwarePresent False"); // First, since the setter may end the process.
    return impl->hardwarePresentIs(false);
  }
  // The id goes up only on the way from absent to present, and before presence is set, so that
  // code run by the setter sees the new one. Starting absent at 4, appearing gives 5, a repeated
  // notice leaves 5, and going and coming back gives 6.
  if (!impl->hardwarePresent()) impl->hardwareInstanceIdInc(1);
  impl->hardwarePresentIs(true);
  KIV_TRACE(7, __func__ << " " << status->addr().stringValue() << " hardwarePresent True instance "
                        << impl->hardwareInstanceId());
}

} // namespace Fru

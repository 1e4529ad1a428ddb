// Reports of a device's PCI Express errors.
#include <tests/Fru/hamimpl/Machine.h>

#include <Kiv/reflect/GenericIf.h>

namespace {

using Status = Hardware::PciDeviceStatus;

constexpr char lspciOfCard[] = "lspci -vvv -s 0000:03:00.1\n";

/// The only lspci on the path is a script that repeats its command line, and fails.
struct PciErrors : PciMachine {
  PciErrors() {
    // The script fails on purpose: its exit code must not disturb the report.
    writeFile("/var/run/lspci", "#!/bin/sh\necho lspci \"$@\"\nexit 1\n");
    std::filesystem::permissions("/var/run/lspci", std::filesystem::perms::owner_all);
    setenv("PATH", "/var/run", 1);
    impl->printOnPciErrorIs(true);
  }
  ~PciErrors() override { setenv("PATH", path.c_str(), 1); }

  static std::string line(std::string const& counter, U32 count) {
    return "Error count pciDeviceStatus()->" + counter + "() -> " + std::to_string(count) + "\n";
  }

  // Members are initialised before the constructor's body changes PATH, so this holds the old
  // value for the destructor to restore.
  std::string const path = getenv("PATH");
  // Must stay ahead of impl, so that the directory already lists the card when impl is made.
  Status::Ptr const status = list(3);
  Fru::PciHamImpl::Ptr const impl = removableCard();
};

TEST_F(PciErrors, EachSeverityPrintsItsOwnCausesInOrder) {
  std::pair<char const*, std::vector<char const*>> const severities[] = {
      {"correctableError", {"receiverError", "badTlp", "badDllp", "replayNumRollover", "replayTimerTimeout"}},
      {"uncorrectableNonFatalError",
       {"completionTimeout", "poisonedTlp", "completerAbort", "unexpectedCompletion", "ecrcError",
        "unsupportedRequestError"}},
      {"uncorrectableFatalError",
       {"trainingError", "dataLinkProtocolError", "flowControlProtocolError", "receiverOverflow", "malformedTlp"}},
  };
  auto const record = Kiv::box(status);
  // These two counters are raised as well, yet they belong in none of the expected reports.
  status->advisoryNonFatalInc();
  status->acsErrorInc();
  // Counts start above the signed range, at 0x80000001, so one printed as signed would come out
  // negative.
  U32 count = 0x80000000;
  for (auto const& severity : severities) {
    std::string expected;
    for (char const* cause : severity.second) {
      // A cause alone prints nothing; the report waits for its severity to change.
      EXPECT_EQ(printedBy([&] { record->set(cause, ++count); }), "");
      expected += line(cause, count);
    }
    EXPECT_EQ(printedBy([&] { record->set(severity.first, U32{1}); }), expected + lspciOfCard);
  }
}

TEST_F(PciErrors, NothingIsSaidUnlessAskedFor) {
  TraceCapture traces("Ham/0");
  impl->printOnPciErrorIs(false);
  EXPECT_EQ(printedBy([&] { status->uncorrectableFatalErrorInc(), status->correctableErrorInc(); }), "");
  EXPECT_THAT(traces.take(), IsEmpty());

  impl->printOnPciErrorIs(true);
  // Going back from 1 to 0 is a change too. No cause was counted, so lspci stands alone.
  EXPECT_EQ(printedBy([&] { status->uncorrectableFatalErrorIs(0); }), lspciOfCard);
  EXPECT_THAT(traces.take(), ElementsAre("handleUncorrectableFatalError for device card"));
}

TEST_F(PciErrors, AnotherRecordIsReportedAtOnce) {
  auto const other = list(4, "other");
  other->badTlpIs(1), other->poisonedTlpIs(2), other->malformedTlpIs(3);
  std::string const lspci = "lspci -vvv -s 0000:04:00.1\n";
  // The new record's severities never changed, yet all three are reported on the switch, non-fatal
  // first, then fatal, then correctable.
  EXPECT_EQ(printedBy([&] { impl->hamImplPciErrorReactor()->pciDeviceStatusIs(other); }),
            line("poisonedTlp", 2) + lspci + line("malformedTlp", 3) + lspci + line("badTlp", 1) + lspci);
  // The old record must no longer be watched.
  EXPECT_EQ(printedBy([&] { status->correctableErrorInc(); }), "");
}

TEST_F(PciErrors, AHandlerSaysWhatItLacks) {
  // Building a reactor without a record succeeds; only handling an error raises.
  auto const withoutRecord = impl->newHamImplPciErrorReactor("card", nullptr, impl);
  EXPECT_RAISES(withoutRecord->handleCorrectableError("card"), Kiv::InternalException, "status record is missing");
  auto const plain = Fru::memoryHamImplFactory("plain");
  auto const withoutPci = impl->newHamImplPciErrorReactor("card", status, plain);
  EXPECT_RAISES(withoutPci->handleCorrectableError("card"), Kiv::InternalException, "PciHamImpl is missing");
}

} // namespace

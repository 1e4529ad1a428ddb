// Which trace statements run, and what they write.
#include <tests/support/Capture.h>

#include <gmock/gmock.h>

#include <sstream>

KIV_TRACE_FACILITY("Fan.Speed");

namespace {

TEST(Trace, TheSettingPicksFacilitiesAndLevels) {
  std::pair<char const*, char const*> const cases[] = {
      {"", ""},           {"Fan.Speed", "0123456789"},       {"Fan", ""},       {"Fan*/7", "7"},
      {"*/0-28", "0128"}, {"Led,Fan.Speed/1,F*/8-9", "189"}, {"Fan.Speed/", ""}};
  for (auto const& [setting, expected] : cases) {
    TraceCapture capture(setting);
    std::string evaluated;
    for (int level = 0; level <= 9; ++level) KIV_TRACE(level, (evaluated += std::to_string(level)));
    EXPECT_EQ(evaluated, expected) << setting;
    EXPECT_EQ(capture.records.size(), evaluated.size()) << setting;
  }
}

TEST(Trace, ALineNamesItsPlaceAndKeepsErrno) {
  TraceCapture capture;
  errno = ENOENT;
  KIV_TRACE(3, "at " << 1234567.890123 << (errno = 0, ""));
  EXPECT_EQ(errno, ENOENT);
  auto const& record = capture.records.at(0);
  EXPECT_EQ(record.line, __LINE__ - 3);
  EXPECT_EQ(Kiv::format("%s %s %d %s %s %s", record.facility.c_str(), record.tag.c_str(), record.level, record.file,
                        record.function, record.text.c_str()),
            "Fan.Speed <unknown> 3 tests/Kiv/system/TraceTest.cpp TestBody at 1234567.89012");
}

TEST(Trace, TheCoverageStreamGetsLinesThatAreOff) {
  TraceCapture capture("");
  std::ostringstream stream;
  Kiv::coverageStream_ = &stream;
  KIV_TRACE(5, "covered");
  Kiv::coverageStream_ = nullptr;
  KIV_TRACE(5, "not any more");
  EXPECT_THAT(stream.str(), testing::EndsWith(": covered\n"));
  EXPECT_TRUE(capture.records.empty());
}

// The environment is read once, so this needs a process that has not traced yet: suites of this name run first.
TEST(TraceDeathTest, TheEnvironmentSwitchesItOnForStandardError) {
  auto const run = [] {
    ::setenv("KIV_TRACE", "Fan*/2", 1);
    KIV_TRACE(1, "off");
    KIV_TRACE_AS("spin", 2, "on");
    ::_exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^[0-9.]+ Fan.Speed/2 [^ ]+TraceTest.cpp:[0-9]+ spin: on\n$");
}

} // namespace

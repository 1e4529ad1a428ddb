// Which trace statements run, and what they write.
#include <tests/support/Capture.h>

#include <gmock/gmock.h>

#include <sstream>

// Checks which trace statements a setting lets through, what a record holds, and how unreadable
// rules are reported. The statements here run under the facility declared on this line. Tests
// within the process read records from a TraceCapture, which is given a setting or uses its
// default. The death tests run their statements in a child process that ends with _exit, and match
// what it wrote to standard error.
KIV_TRACE_FACILITY("Fan.Speed");

namespace {

TEST(Trace, TheSettingPicksFacilitiesAndLevels) {
  // A name without a star matches only in full, so "Fan" picks nothing. Rules add up: in the sixth
  // case the first names another facility, the second gives 1 and the third gives 8 and 9, hence
  // "189".
  std::pair<char const*, char const*> const cases[] = {
      {"", ""},           {"Fan.Speed", "0123456789"},       {"Fan", ""},       {"Fan*/7", "7"},
      {"*/0-28", "0128"}, {"Led,Fan.Speed/1,F*/8-9", "189"}, {"Fan.Speed/", ""}};
  for (auto const& [setting, expected] : cases) {
    TraceCapture capture(setting);
    std::string evaluated;
    // The traced expression itself appends the level, which shows that a statement that is off
    // does not even evaluate its text.
    for (int level = 0; level <= 9; ++level) KIV_TRACE(level, (evaluated += std::to_string(level)));
    EXPECT_EQ(evaluated, expected) << setting;
    EXPECT_EQ(capture.records.size(), evaluated.size()) << setting;
  }
}

TEST(Trace, ALineNamesItsPlaceAndKeepsErrno) {
  TraceCapture capture;
  errno = ENOENT;
  // The text clears errno while it is being built, so the statement has to put the old value back
  // afterwards. The number comes out with twelve significant digits, as 1234567.89012.
  KIV_TRACE(3, "at " << 1234567.890123 << (errno = 0, ""));
  EXPECT_EQ(errno, ENOENT);
  auto const& record = capture.records.at(0);
  // The trace statement stands exactly three lines above this one, so lines added or removed
  // between them must change the 3.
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
  // The pointer refers to a local stream and must be cleared before that stream is destroyed.
  Kiv::coverageStream_ = nullptr;
  KIV_TRACE(5, "not any more");
  EXPECT_THAT(stream.str(), testing::EndsWith(": covered\n"));
  EXPECT_TRUE(capture.records.empty());
}

// The environment is read once, so this needs a process that has not traced yet: suites of this name run first.
TEST(TraceDeathTest, TheEnvironmentSwitchesItOnForStandardError) {
  auto const run = [] {
    ::setenv("KIV_TRACE", "Fan*/2", 1);
    // A single digit in a rule means that level alone, so level 1 stays off under "/2". The
    // pattern below is anchored at both ends and would fail if this line were written.
    KIV_TRACE(1, "off");
    KIV_TRACE_AS("spin", 2, "on");
    ::_exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^[0-9.]+ Fan.Speed/2 [^ ]+TraceTest.cpp:[0-9]+ spin: on\n$");
}

// A rule that cannot be read is named on standard error with the form that it should have, and the others still hold.
TEST(TraceDeathTest, ARuleThatCannotBeReadIsNamedAndLeftOut) {
  // The second text is the rule as a regular expression, with its stars and dots escaped.
  std::pair<char const*, char const*> const cases[] = {
      {"Bogus/x-y", "Bogus/x-y"}, {"Fan*/7-3", "Fan\\*/7-3"}, {"/3", "/3"},
      {"Fan*/0-", "Fan\\*/0-"},   {"Fan*/", "Fan\\*/"},       {"Fan*/0..7", "Fan\\*/0\\.\\.7"}};
  for (auto const& [rule, shown] : cases) {
    auto const run = [rule] {
      // The readable rule comes after the broken one, so "still on" shows that reading continues
      // past the error.
      Kiv::traceSettingIs(Kiv::String8(rule) + ",Fan*/2");
      KIV_TRACE(2, "still on");
      KIV_TRACE(3, "off");
      ::_exit(0);
    };
    EXPECT_EXIT(
        run(), testing::ExitedWithCode(0),
        std::string("^Kiv::traceSettingIs: the trace rule '") + shown +
            "' cannot be read and is left out; a rule is FACILITY or FACILITY/LEVELS, such as Ham/0-7 or Fru\\*, "
            "where LEVELS are digits, upward ranges of them such as 0-7, or \\*; rules are separated by "
            "commas\n[0-9.]+ Fan.Speed/2 [^\n]+ still on\n$");
  }
  // Here the broken rule comes last, and the report begins with KIV_TRACE instead of the
  // function's name, which tells the operator where the setting came from.
  auto const fromTheEnvironment = [] {
    ::setenv("KIV_TRACE", "Fan*/2,Bogus/x-y", 1);
    KIV_TRACE(2, "on");
    ::_exit(0);
  };
  EXPECT_EXIT(fromTheEnvironment(), testing::ExitedWithCode(0),
              "^KIV_TRACE: the trace rule 'Bogus/x-y' cannot be read and is left out; a rule is [^\n]+\n[0-9.]+ "
              "Fan.Speed/2 [^\n]+ on\n$");
}

} // namespace

// The settings that the tests of kept copies run in, and what each of those tests requires whatever it does: that the
// log found no copies whose references it could not account for.
#pragma once

#include <Kiv/object/Ptr.h>
#include <tests/support/Capture.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <string>

namespace Support {

/// Copies whose references the log cannot account for are kept, and told: in the tests of kept copies, that is a fault.
inline void expectNoMiscountedCopies(LogCapture const& log) {
  for (std::string const& message : log.messages)
    EXPECT_EQ(message.find("KIV_COPIES_MISCOUNTED"), std::string::npos) << message;
}

/// At a read-only or a writable mirror, with threads sharing counts or not.
struct Setting {
  Access access;
  bool shared;
};

inline std::string settingName(testing::TestParamInfo<Setting> const& info) {
  return std::string(info.param.access == Access::readOnly ? "ReadOnly" : "Writable") +
         (info.param.shared ? "Shared" : "");
}

/// A test whose parameter's `shared` tells whether threads share counts, which requires what each test of kept copies
/// requires.
template <class Param>
class SharingFixture : public testing::TestWithParam<Param> {
protected:
  void SetUp() override { Kiv::VFPtrInterface::enableThreadSafePointers = this->GetParam().shared; }

  void TearDown() override {
    Kiv::VFPtrInterface::enableThreadSafePointers = false;
    expectNoMiscountedCopies(log_);
  }

private:
  LogCapture log_;
};

class KeptCopiesFixture : public SharingFixture<Setting> {
protected:
  static Access access() { return GetParam().access; }
};

} // namespace Support

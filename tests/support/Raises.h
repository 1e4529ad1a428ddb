// Expects an exception of some kind that says something.
#pragma once

#include <gmock/gmock.h>

#define EXPECT_RAISES(statement, Kind, text)                                                                           \
  EXPECT_THAT([&] { statement; }, ::testing::ThrowsMessage<Kind>(::testing::HasSubstr(text)))

#include "support/character_error_rate.hpp"

#include <gtest/gtest.h>

namespace {

using testsupport::characterErrorRate;

TEST(CharacterErrorRate, CountsEditsOverTheTruthLength) {
  EXPECT_DOUBLE_EQ(characterErrorRate("sitting", "kitten"), 3.0 / 6.0);
  EXPECT_DOUBLE_EQ(characterErrorRate("same text", "same text"), 0.0);
  EXPECT_DOUBLE_EQ(characterErrorRate("", "abcd"), 1.0);
  EXPECT_DOUBLE_EQ(characterErrorRate("abc", ""), 1.0);
  // Layout white space does not count; characters outside ASCII count once.
  EXPECT_DOUBLE_EQ(characterErrorRate("  two\n  lines ", "two lines"), 0.0);
  EXPECT_DOUBLE_EQ(characterErrorRate("caf\xc3\xa9", "cafe"), 1.0 / 4.0);
}

}  // namespace

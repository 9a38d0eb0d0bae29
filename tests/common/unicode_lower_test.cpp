#include "common/unicode_lower.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeLower, UsesTheFullMapping) {
  EXPECT_EQ(common::toLowerUnicode("MEET - ABC"), "meet - abc");
  EXPECT_EQ(common::toLowerUnicode("\u00c9COLE \u0394"), "\u00e9cole \u03b4");
  // Capital I with dot above lower-cases to two code points under the full mapping.
  EXPECT_EQ(common::toLowerUnicode("\u0130"), "i\u0307");
  // The Kelvin sign lower-cases to an ASCII k.
  EXPECT_EQ(common::toLowerUnicode("ZOOM \u212a"), "zoom k");
  EXPECT_EQ(common::toLowerUnicode(""), "");
}

TEST(UnicodeLower, ReplacesInvalidBytes) {
  EXPECT_EQ(common::toLowerUnicode("A\xffZ"), "a\uFFFDz");
}

}  // namespace

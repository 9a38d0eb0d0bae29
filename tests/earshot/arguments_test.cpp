#include "earshot/arguments.hpp"

#include <gtest/gtest.h>


namespace {

TEST(HostPidTest, AcceptsOnlyPlainSigned32BitDecimals) {
  const struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {
      {"512", 512},          {"+512", 512},       {"-7", -7},
      {"007", 7},            {"-0", 0},           {"-2147483648", -2147483648},
      {"2147483647", 2147483647},                 {"2147483648", -1},
      {"-2147483649", -1},   {"99999999999", -1}, {" 512", -1},
      {"512 ", -1},          {"", -1},            {"+", -1},
      {"-", -1},             {"+-5", -1},         {"12ab", -1},
      {"0x10", -1},          {"1.0", -1},         {"٣", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(earshot::parseHostPid(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ArgumentsTest, FirstArgumentIsTheLowerCasedFilterAndDebugSwitch) {
  const auto unicode = earshot::parseArguments({"ZOOM Ünïcode"});
  EXPECT_EQ(unicode.excludeArg, "zoom ünïcode");
  EXPECT_FALSE(unicode.debugMode);

  const auto debug = earshot::parseArguments({"DeBuG", "42", "ignored"});
  EXPECT_EQ(debug.excludeArg, "debug");
  EXPECT_TRUE(debug.debugMode);
  EXPECT_EQ(debug.hostPid, 42);
}

TEST(ArgumentsTest, NoArgumentsMeanNoFilterAndNoHost) {
  const auto none = earshot::parseArguments({});
  EXPECT_EQ(none.excludeArg, "");
  EXPECT_EQ(none.hostPid, -1);
  EXPECT_FALSE(none.debugMode);
}

}  // namespace

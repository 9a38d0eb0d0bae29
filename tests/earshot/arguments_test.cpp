#include "earshot/arguments.hpp"

#include <gtest/gtest.h>

#include "earshot/globals.hpp"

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
  earshot::applyArguments({"ZOOM Ünïcode"});
  EXPECT_EQ(earshot::excludeArg, "zoom ünïcode");
  EXPECT_FALSE(earshot::debugMode);

  earshot::applyArguments({"DeBuG", "42", "ignored"});
  EXPECT_EQ(earshot::excludeArg, "debug");
  EXPECT_TRUE(earshot::debugMode);
  EXPECT_EQ(earshot::hostPid, 42);
}

TEST(ArgumentsTest, NoArgumentsMeanNoFilterNoHostAndInactiveState) {
  earshot::lastActive = true;
  earshot::lastApp = "Zoom";
  earshot::applyArguments({});
  EXPECT_EQ(earshot::excludeArg, "");
  EXPECT_EQ(earshot::hostPid, -1);
  EXPECT_FALSE(earshot::debugMode);
  EXPECT_FALSE(earshot::lastActive);
  EXPECT_EQ(earshot::lastApp, "");
}

}  // namespace

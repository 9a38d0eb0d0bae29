#include "common/json_line.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(JsonLine, WritesTheExactLineForm) {
  struct Case {
    json value;
    std::string line;
  };
  const Case cases[] = {
      {json::object(), "{}\n"},
      {{{"event", "ready"}}, "{\"event\":\"ready\"}\n"},
      {{{"shm", "/tmp/a.shm"}}, "{\"shm\":\"\\/tmp\\/a.shm\"}\n"},
      {{{"t", "caf\u00e9 \u2013 \U0001F600"}}, "{\"t\":\"caf\u00e9 \u2013 \U0001F600\"}\n"},
      {{{"t", "a\nb\t\"q\"\\\x01\x1f"}}, "{\"t\":\"a\\nb\\t\\\"q\\\"\\\\\\u0001\\u001f\"}\n"},
      {{{"n", 42}, {"m", -7}}, "{\"m\":-7,\"n\":42}\n"},
      {{{"u", 4294967295u}}, "{\"u\":4294967295}\n"},
      {{{"d", 0.1}}, "{\"d\":0.1}\n"},
      {{{"d", 1.0}}, "{\"d\":1}\n"},
      {{{"b", true}, {"z", nullptr}}, "{\"b\":true,\"z\":null}\n"},
      {{{"a", json::array({1, "x", json::object()})}}, "{\"a\":[1,\"x\",{}]}\n"},
      {{{"bounds", {{"x", 1}}}}, "{\"bounds\":{\"x\":1}}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::toJsonLine(c.value), c.line) << c.value.dump();
  }
}

TEST(JsonLine, DoublesReadBackUnchanged) {
  for (double d : {0.1 + 0.2, 1e-300, 123456789.123456789, -2.5e21, 5e-324,
                   std::numeric_limits<double>::max()}) {
    const auto line = common::toJsonLine(json::array({d}));
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)[0].get<double>(), d) << *line;
  }
}

TEST(JsonLine, RefusesWhatCannotBeWrittenFaithfully) {
  const json refused[] = {
      {{"d", std::nan("")}},
      {{"d", std::numeric_limits<double>::infinity()}},
      {{"nested", {{"d", -std::numeric_limits<double>::infinity()}}}},
      {{"s", "\xff"}},
      {{"s", "\xc0\xaf"}},          // overlong solidus
      {{"s", "\xed\xa0\x80"}},      // surrogate
      {{"s", "\xf4\x90\x80\x80"}},  // above U+10FFFF
      {{"s", "abc\xe2\x82"}},       // truncated sequence
      {{"\xff", "key not UTF-8"}},
      {{"a", json::array({"ok", "\x80"})}},
  };
  for (const auto& value : refused) {
    EXPECT_FALSE(common::toJsonLine(value).has_value());
  }
}

}  // namespace

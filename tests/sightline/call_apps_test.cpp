#include "sightline/detection/call_apps.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using sightline::boundsDict;
using sightline::callLabel;
using sightline::DetectedCall;
using sightline::titleLooksLikeCall;

struct TitleCase {
  const char* title;
  std::optional<std::string> label;
};

TEST(TitleLooksLikeCall, Table) {
  const TitleCase cases[] = {
      {"Meet", "meet"},
      {"MEET - abc-defg-hij", "meet"},
      {"Meet \u2013 abc", "meet"},
      {"meet\u2013abc", "meet"},
      {"meet-abc", "meet"},
      {"meet\u2014abc", std::nullopt},
      {"Meeting notes", std::nullopt},
      {"Team meet", std::nullopt},
      {"Google Meet", "meet"},
      {"abc-defg-hij - MEET.GOOGLE.COM - Chromium", "meet"},
      {"Zoom Meeting", "zoom"},
      {"Zoom | Microsoft Teams", "zoom"},
      {"Meet - zoom sync", "meet"},
      {"Cisco Webex Meetings", "webex"},
      {"Chat | Microsoft Teams", "teams"},
      {"Weekly sync | Teams", "teams"},
      {"Teams", std::nullopt},
      {"Teams Meeting", "teams"},
      {"", std::nullopt},
      {"Zoomed out", "zoom"},
      // Letters outside ASCII whose lower case is ASCII change the result.
      {"ZOOM \u212a", "zoom"},
      {"\u212aZOOM", "zoom"},
      // Bidirectional formatting characters at either end do not count; Chromium wraps the
      // title of a page with right-to-left text in them.
      {"\u200E\u202BMeet - \u05E9\u05DC\u05D5\u05DD abc-defg-hij - Chromium\u202C\u200E",
       "meet"},
      {"\u2067Meet\u2069", "meet"},
      {"\u200F\u061C\u202AMeet\u202C\u200F", "meet"},
      {"\u202D\u202E\u2066\u2068meet\u2013abc\u2069", "meet"},
      {"\u200E\u200E", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titleLooksLikeCall(c.title), c.label) << c.title;
  }
}

TEST(CallLabel, Table) {
  struct Case {
    const char* bundle;
    const char* title;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"us.zoom.xos", "", "zoom"},
      {"com.microsoft.teams2", "Chat", "teams"},
      {"com.cisco.webexmeetingsapp", "", "webex"},
      {"com.google.Chrome", "New Tab", std::nullopt},
      {"com.google.Chrome", "Zoom Meeting", "zoom"},
      {"com.apple.Safari", "Meet - abc", "meet"},
      {"org.example.other", "Meet - abc-defg-hij", "meet"},
      {"US.ZOOM.XOS", "Notes", std::nullopt},
      {"", "Zoom", "zoom"},
      // Linux app ids of the native clients.
      {"zoom", "", "zoom"},
      {"teams-for-linux", "Chat", "teams"},
      {"Microsoft Teams - Preview", "", "teams"},
      // Linux browsers have no row: the title decides.
      {"Google-chrome", "Meet - abc-defg-hij - Google Chrome", "meet"},
      {"firefox", "Mozilla Firefox", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callLabel(c.bundle, c.title), c.label) << c.bundle << " / " << c.title;
  }
}

TEST(BoundsDict, Table) {
  struct Case {
    double x, y, w, h;
    int64_t ex, ey, ew, eh;
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {-1440.5, 25.9, 800.7, 600.2, -1440, 25, 800, 600},
      {1919.9, -0.5, -1440.7, -0.2, 1919, 0, 1440, 0},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {std::nan(""), inf, -inf, 1e300, 0, max, max, max},
      {-inf, -1e300, 9.3e18, -9.3e18, min, min, max, max},
  };
  for (const auto& c : cases) {
    const auto b = boundsDict(c.x, c.y, c.w, c.h);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(b.at("x").get<int64_t>(), c.ex);
    EXPECT_EQ(b.at("y").get<int64_t>(), c.ey);
    EXPECT_EQ(b.at("w").get<int64_t>(), c.ew);
    EXPECT_EQ(b.at("h").get<int64_t>(), c.eh);
  }
}

TEST(DetectedCall, EqualOnlyWhenAllFieldsAre) {
  EXPECT_EQ(DetectedCall(7, "zoom", 1), DetectedCall(7, "zoom", 1));
  EXPECT_NE(DetectedCall(7, "meet", 1), DetectedCall(7, "zoom", 1));
  EXPECT_NE(DetectedCall(7, "zoom", 1), DetectedCall(8, "zoom", 1));
  EXPECT_NE(DetectedCall(7, "zoom", 1), DetectedCall(7, "zoom", 2));
}

}  // namespace

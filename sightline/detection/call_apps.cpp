#include "sightline/detection/call_apps.hpp"

#include <algorithm>
#include <cmath>

#include "common/unicode_lower.hpp"
#include "sightline/platform/geometry.hpp"

namespace sightline {

const CallAppTable& builtInCallApps() {
  static const CallAppTable table = {
      {"us.zoom.xos", "zoom"},
      {"com.microsoft.teams", "teams"},
      {"com.microsoft.teams2", "teams"},
      {"com.cisco.webexmeetingsapp", "webex"},
      {"com.google.Chrome", "meet"},
      {"com.brave.Browser", "meet"},
      {"com.apple.Safari", "meet"},
      // Linux app ids (WM_CLASS class) of the same native clients.
      {"zoom", "zoom"},                       // Zoom's Linux client
      {"Microsoft Teams - Preview", "teams"}, // Microsoft's former Linux client
      {"teams-for-linux", "teams"},           // the community Teams client
  };
  return table;
}

const std::vector<std::string>& browserBundles() {
  static const std::vector<std::string> bundles = {"com.google.Chrome", "com.brave.Browser",
                                                   "com.apple.Safari"};
  return bundles;
}

namespace {

// The bidirectional formatting characters (Unicode's Bidi_Control set): invisible marks that
// browsers wrap around titles holding right-to-left text.
constexpr std::string_view kBidiControls[] = {
    "\u061C", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C",
    "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069",
};

std::string_view withoutBidiControlsAtEnds(std::string_view title) {
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view mark : kBidiControls) {
      if (title.starts_with(mark)) {
        title.remove_prefix(mark.size());
        stripped = true;
      }
      if (title.ends_with(mark)) {
        title.remove_suffix(mark.size());
        stripped = true;
      }
    }
  }
  return title;
}

}  // namespace

std::optional<std::string> titleLooksLikeCall(std::string_view title) {
  const std::string t = common::toLowerUnicode(withoutBidiControlsAtEnds(title));
  const std::string_view v = t;
  const auto contains = [&](std::string_view needle) {
    return v.find(needle) != std::string_view::npos;
  };
  if (v == "meet" || v.starts_with("meet ") || v.starts_with("meet-") ||
      v.starts_with("meet\u2013") || contains("meet.google.com") || contains("google meet")) {
    return "meet";
  }
  if (contains("zoom")) return "zoom";
  if (contains("webex")) return "webex";
  if (contains("microsoft teams") || contains(" | teams") || contains("teams meeting")) {
    return "teams";
  }
  return std::nullopt;
}

std::optional<std::string> callLabel(std::string_view bundle, std::string_view title,
                                     const CallAppTable& table) {
  const auto row = std::find_if(table.begin(), table.end(),
                                [&](const CallApp& app) { return app.bundle == bundle; });
  if (row == table.end()) return titleLooksLikeCall(title);
  const auto& browsers = browserBundles();
  if (std::find(browsers.begin(), browsers.end(), bundle) != browsers.end()) {
    return titleLooksLikeCall(title);
  }
  return row->name;
}

nlohmann::json boundsDict(double x, double y, double width, double height) {
  return {{"x", truncateToInt64(x)},
          {"y", truncateToInt64(y)},
          {"w", truncateToInt64(std::fabs(width))},
          {"h", truncateToInt64(std::fabs(height))}};
}

}  // namespace sightline

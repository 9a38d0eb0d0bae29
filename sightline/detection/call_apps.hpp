#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sightline {

// One row of the call-app table: an app id (compared exactly) and the call label it gives.
struct CallApp {
  std::string bundle;
  std::string name;
};
using CallAppTable = std::vector<CallApp>;

// The built-in table: the macOS bundle identifiers of the meeting apps and browsers, then the
// Linux app ids (WM_CLASS classes) of the same native meeting apps.
const CallAppTable& builtInCallApps();

// App ids of browsers: their windows are labelled by title even when they have a table row.
const std::vector<std::string>& browserBundles();

// The label a window title suggests ("meet", "zoom", "webex", "teams"), or none. Bidirectional
// formatting characters at either end of the title do not count.
std::optional<std::string> titleLooksLikeCall(std::string_view title);

// The label of a window from its app id and title (each empty when absent), or none when it is
// not a call window. Looks the app id up in `table`.
std::optional<std::string> callLabel(std::string_view bundle, std::string_view title,
                                     const CallAppTable& table = builtInCallApps());

// {"x","y","w","h"} of a rectangle, truncated toward zero; width and height as absolute values.
// NaN gives 0 and values beyond the signed 64-bit range are clamped to it.
nlohmann::json boundsDict(double x, double y, double width, double height);

// The call window being followed.
struct DetectedCall {
  uint32_t windowId = 0;
  std::string app;
  uint32_t displayId = 0;  // 0 when the window lies on no display

  DetectedCall(uint32_t windowId, std::string app, uint32_t displayId)
      : windowId(windowId), app(std::move(app)), displayId(displayId) {}
  bool operator==(const DetectedCall&) const = default;
};

}  // namespace sightline

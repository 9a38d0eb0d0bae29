#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sightline/platform/geometry.hpp"
#include "sightline/platform/screen_capture.hpp"
#include "sightline/platform/stable_window_ids.hpp"

namespace sightline {

// One window as sightline's KWin script describes it.
struct KWinWindow {
  std::string internalId;  // KWin's UUID of the window ("{…}"), which its capture APIs take
  std::optional<std::string> caption;
  std::optional<std::string> resourceClass;    // WM_CLASS (lower-cased by KWin) or Wayland app id
  std::optional<std::string> desktopFileName;  // the desktop entry KWin matched, without ".desktop"
  int64_t pid = 0;                             // 0 where KWin knows no process
  Rect frame;  // the window with its decoration, in KWin's global coordinates
  bool onScreen = false;
};

// Where a window is: what a capture of it needs.
struct KWinWindowPlace {
  std::string internalId;
  Rect frame;
};

struct KWinOutput {
  std::optional<std::string> name;  // the connector name ("HDMI-A-1"); KWin 5.27 names none
  Rect geometry;
};

// The script's listing: the windows front to back, and the outputs in KWin's order.
struct KWinListing {
  std::vector<KWinWindow> windows;
  std::vector<KWinOutput> outputs;
};

// Reads the script's JSON listing. Members of the wrong type, windows without an id and
// rectangles that are not finite make the listing unreadable: none is returned.
std::optional<KWinListing> parseKWinListing(std::string_view json);

// The app id a window is judged by: its desktop file name, else its class.
std::optional<std::string> kwinAppId(const KWinWindow& window);

// An output's display number: a hash of its name, which stays the same while the output is
// plugged in, or its index + 1 where KWin names none. Never 0.
uint32_t kwinDisplayId(const KWinOutput& output, size_t index);

// The listing as the screen-capture port gives it, with every window numbered by `ids` (all
// windows are numbered, also those left out as not on screen).
ShareableContent shareableContentOf(const KWinListing& listing, bool onScreenWindowsOnly,
                                    StableWindowIds<std::string>& ids);

}  // namespace sightline

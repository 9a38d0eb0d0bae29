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

// One window as sightline's GNOME Shell extension describes it.
struct ShellWindow {
  uint64_t id = 0;  // the shell's window id, which its screen-cast API takes
  std::optional<std::string> title;
  std::optional<std::string> wmClass;
  std::optional<std::string> gtkApplicationId;
  std::optional<std::string> sandboxedAppId;
  std::optional<std::string> appName;  // the desktop entry's name, as the shell tracks it
  bool onScreen = false;
  Rect frame;   // the window as the user sees it, in the shell's global coordinates
  Rect buffer;  // what the client draws, which may add a shadow around the frame
};

// Where a window is: what a capture of it needs, read for every frame, without the texts.
struct ShellWindowPlace {
  uint64_t id = 0;
  Rect frame;
  Rect buffer;
};

struct ShellMonitor {
  int64_t index = 0;
  std::optional<std::string> connector;
  Rect frame;
};

// The extension's answer: the windows front to back, and the monitors.
struct ShellListing {
  std::vector<ShellWindow> windows;
  std::vector<ShellMonitor> monitors;
};

// Reads the extension's JSON listing. Members of the wrong type, windows without an id and
// rectangles that are not finite make the listing unreadable: none is returned.
std::optional<ShellListing> parseShellListing(std::string_view json);

// The app id a window is judged by: its GTK application id, else its sandbox's app id, else its
// class.
std::optional<std::string> shellAppId(const ShellWindow& window);

// A monitor's display number: a hash of its connector name, which stays the same while the
// monitor is plugged in, or its index + 1 where the shell names no connector. Never 0.
uint32_t shellDisplayId(const ShellMonitor& monitor);

// The listing as the screen-capture port gives it, with every window numbered by `ids` (all
// windows are numbered, also those left out as not on screen).
ShareableContent shareableContentOf(const ShellListing& listing, bool onScreenWindowsOnly,
                                    StableWindowIds<uint64_t>& ids);

}  // namespace sightline

#pragma once

#include <string_view>
#include <vector>

#include "sightline/platform/screen_capture.hpp"

namespace sightline {

class EventChannel;

// Writes a header with the window count and one line per on-screen window wider than 100 points
// to standard error.
void dumpWindows(const std::vector<WindowInfo>& windows, std::string_view prefix,
                 EventChannel& events);

// The "--list" mode: lists the on-screen windows (or says the listing failed) on standard error
// and ends the process with status 0.
[[noreturn]] void runListingTask(ScreenCapture& screenCapture, EventChannel& events);

}  // namespace sightline

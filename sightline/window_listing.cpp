#include "sightline/window_listing.hpp"

#include <cstdio>
#include <string>

#include <unistd.h>

#include "sightline/event_channel.hpp"

namespace sightline {
namespace {

// "%.0f" of a double: the nearest whole number, ties to even as printf rounds them.
std::string wholeNumber(double value) {
  char buffer[400];  // enough for the widest double printed without decimals
  std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return buffer;
}

std::string windowLine(const WindowInfo& window) {
  const OwningApplication* app =
      window.owningApplication ? &*window.owningApplication : nullptr;
  const std::string name = app && app->applicationName ? *app->applicationName : "?";
  const std::string bundle = app && app->bundleIdentifier ? *app->bundleIdentifier : "?";
  const std::string title = window.title ? *window.title : "<nil>";
  return "  [" + name + "] bundle=" + bundle + " title=" + title +
         " size=" + wholeNumber(window.frame.absWidth()) + "x" +
         wholeNumber(window.frame.absHeight());
}

}  // namespace

void dumpWindows(const std::vector<WindowInfo>& windows, std::string_view prefix,
                 EventChannel& events) {
  events.stderrLine(std::string(prefix) + " on-screen windows (" +
                    std::to_string(windows.size()) + "):");
  for (const WindowInfo& window : windows) {
    if (!window.isOnScreen || !(window.frame.absWidth() > 100.0)) continue;
    events.stderrLine(windowLine(window));
  }
}

void runListingTask(ScreenCapture& screenCapture, EventChannel& events) {
  const auto content = screenCapture.shareableContent(/*onScreenWindowsOnly=*/true);
  if (!content) {
    events.stderrLine(
        "--list; SCShareableContent nil — grant this process Screen Recording permission");
  } else {
    dumpWindows(content->windows, "--list;", events);
  }
  // _exit: the main thread is parked and nothing is buffered; standard error is written directly.
  ::_exit(0);
}

}  // namespace sightline

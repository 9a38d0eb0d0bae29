// Drives one KWinWindowList for the KDE tests, which run it as the desktop's user (the session bus
// takes that user's connections only). One command a line on standard input, one JSON line on
// standard output for each:
//
//   unique     {"unique": ":1.5"}                    this process's bus name
//   answers    {"answers": true, "ms": 21}           KWinWindowList::answers() and its time
//   content    {"ok": true, "windows": [...], "displays": [...]}   shareableContent(false)
//   listing    {"ok": true, "windows": [...], "outputs": [...]}    the listing with process ids
//   place N    {"ok": true, "internalId": "{…}", "frame": {...}}   place(N)
//
// A failing call answers {"ok": false, "error": "..."}. The end of standard input destroys the
// list (which unloads its script from KWin), then {"ended": true} is written.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sightline/platform/kde/kwin_window_list.hpp"

namespace {

using nlohmann::json;
using namespace sightline;

json rectangle(const Rect& rect) {
  return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

json optionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

json content(KWinWindowList& list) {
  const auto content = list.shareableContent(false);
  if (!content) return failure(content.error());
  json windows = json::array();
  for (const WindowInfo& window : content->windows) {
    const auto& app = window.owningApplication;
    windows.push_back({{"number", window.windowID},
                       {"title", optionalText(window.title)},
                       {"appId", app ? optionalText(app->bundleIdentifier) : json(nullptr)},
                       {"frame", rectangle(window.frame)},
                       {"onScreen", window.isOnScreen}});
  }
  json displays = json::array();
  for (const DisplayInfo& display : content->displays) {
    displays.push_back({{"id", display.displayID}, {"frame", rectangle(display.frame)}});
  }
  return {{"ok", true}, {"windows", windows}, {"displays", displays}};
}

json listing(KWinWindowList& list) {
  const auto listing = list.listing();
  if (!listing) return failure(listing.error());
  json windows = json::array();
  for (const KWinWindow& window : listing->windows) {
    windows.push_back({{"internalId", window.internalId},
                       {"caption", optionalText(window.caption)},
                       {"resourceClass", optionalText(window.resourceClass)},
                       {"desktopFileName", optionalText(window.desktopFileName)},
                       {"pid", window.pid},
                       {"frame", rectangle(window.frame)},
                       {"onScreen", window.onScreen}});
  }
  json outputs = json::array();
  for (const KWinOutput& output : listing->outputs) {
    outputs.push_back(
        {{"name", optionalText(output.name)}, {"geometry", rectangle(output.geometry)}});
  }
  return {{"ok", true}, {"windows", windows}, {"outputs", outputs}};
}

json place(KWinWindowList& list, const std::string& number) {
  const auto place = list.place(static_cast<uint32_t>(std::stoul(number)));
  if (!place) return failure("no such window");
  return {{"ok", true}, {"internalId", place->internalId}, {"frame", rectangle(place->frame)}};
}

}  // namespace

int main() {
  auto bus = SessionBus::connect();
  if (!bus) {
    std::cout << failure(bus.error()).dump() << std::endl;
    return 1;
  }
  auto list = std::make_unique<KWinWindowList>(bus.value());
  std::string line;
  while (std::getline(std::cin, line)) {
    json answer;
    if (line == "unique") {
      answer = {{"unique", bus.value()->uniqueName()}};
    } else if (line == "answers") {
      const auto start = std::chrono::steady_clock::now();
      const bool answers = list->answers();
      const auto elapsed = std::chrono::steady_clock::now() - start;
      answer = {{"answers", answers},
                {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}};
    } else if (line == "content") {
      answer = content(*list);
    } else if (line == "listing") {
      answer = listing(*list);
    } else if (line.rfind("place ", 0) == 0) {
      answer = place(*list, line.substr(6));
    } else {
      answer = failure("unknown command: " + line);
    }
    std::cout << answer.dump() << std::endl;
  }
  list.reset();
  std::cout << json{{"ended", true}}.dump() << std::endl;
  return 0;
}

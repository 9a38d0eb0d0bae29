#include "sightline/platform/gnome/shell_window_listing.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace sightline {
namespace {

using nlohmann::json;

// Reading stops at the first member that is not what the extension writes.
struct Unreadable {};

std::optional<std::string> optionalText(const json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) throw Unreadable{};
  return member->get<std::string>();
}

double finiteNumber(const json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_number()) throw Unreadable{};
  const double value = member->get<double>();
  if (!std::isfinite(value)) throw Unreadable{};
  return value;
}

Rect rectangle(const json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_object()) throw Unreadable{};
  return Rect{finiteNumber(*member, "x"), finiteNumber(*member, "y"),
              finiteNumber(*member, "width"), finiteNumber(*member, "height")};
}

const json& array(const json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_array()) throw Unreadable{};
  return *member;
}

ShellWindow windowOf(const json& entry) {
  if (!entry.is_object()) throw Unreadable{};
  const auto id = entry.find("id");
  if (id == entry.end() || !id->is_number_unsigned()) throw Unreadable{};
  ShellWindow window;
  window.id = id->get<uint64_t>();
  window.title = optionalText(entry, "title");
  window.wmClass = optionalText(entry, "wmClass");
  window.gtkApplicationId = optionalText(entry, "gtkApplicationId");
  window.sandboxedAppId = optionalText(entry, "sandboxedAppId");
  window.appName = optionalText(entry, "appName");
  const auto onScreen = entry.find("onScreen");
  if (onScreen == entry.end() || !onScreen->is_boolean()) throw Unreadable{};
  window.onScreen = onScreen->get<bool>();
  window.frame = rectangle(entry, "frame");
  window.buffer = rectangle(entry, "buffer");
  return window;
}

ShellMonitor monitorOf(const json& entry) {
  if (!entry.is_object()) throw Unreadable{};
  const auto index = entry.find("index");
  if (index == entry.end() || !index->is_number_integer()) throw Unreadable{};
  ShellMonitor monitor;
  monitor.index = index->get<int64_t>();
  monitor.connector = optionalText(entry, "connector");
  monitor.frame = Rect{finiteNumber(entry, "x"), finiteNumber(entry, "y"),
                       finiteNumber(entry, "width"), finiteNumber(entry, "height")};
  return monitor;
}

// An empty text counts as none: a window with an empty application id has no such id.
const std::optional<std::string>& nonEmpty(const std::optional<std::string>& text) {
  static const std::optional<std::string> none;
  return text && !text->empty() ? text : none;
}

}  // namespace

std::optional<ShellListing> parseShellListing(std::string_view text) {
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  try {
    ShellListing listing;
    for (const json& entry : array(document, "windows")) listing.windows.push_back(windowOf(entry));
    for (const json& entry : array(document, "monitors")) {
      listing.monitors.push_back(monitorOf(entry));
    }
    return listing;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

std::optional<std::string> shellAppId(const ShellWindow& window) {
  if (const auto& id = nonEmpty(window.gtkApplicationId)) return id;
  if (const auto& id = nonEmpty(window.sandboxedAppId)) return id;
  return nonEmpty(window.wmClass);
}

uint32_t shellDisplayId(const ShellMonitor& monitor) {
  if (!monitor.connector || monitor.connector->empty()) {
    return static_cast<uint32_t>(monitor.index + 1);
  }
  // FNV-1a: the same connector name gives the same number in every run.
  uint32_t hash = 2166136261u;
  for (const unsigned char c : *monitor.connector) hash = (hash ^ c) * 16777619u;
  return hash != 0 ? hash : 1;
}

ShareableContent shareableContentOf(const ShellListing& listing, bool onScreenWindowsOnly,
                                    StableWindowIds<uint64_t>& ids) {
  std::vector<uint64_t> keys;
  keys.reserve(listing.windows.size());
  for (const ShellWindow& window : listing.windows) keys.push_back(window.id);
  const std::vector<uint32_t> numbers = ids.numberListing(keys);

  ShareableContent content;
  for (size_t i = 0; i < listing.windows.size(); ++i) {
    const ShellWindow& window = listing.windows[i];
    if (onScreenWindowsOnly && !window.onScreen) continue;
    WindowInfo info;
    info.windowID = numbers[i];
    info.frame = window.frame;
    info.isOnScreen = window.onScreen;
    info.title = window.title;
    const auto appId = shellAppId(window);
    const auto& name = nonEmpty(window.appName) ? window.appName : nonEmpty(window.wmClass);
    if (appId || name) info.owningApplication = OwningApplication{name, appId};
    content.windows.push_back(std::move(info));
  }
  for (const ShellMonitor& monitor : listing.monitors) {
    content.displays.push_back(DisplayInfo{shellDisplayId(monitor), monitor.frame});
  }
  return content;
}

}  // namespace sightline

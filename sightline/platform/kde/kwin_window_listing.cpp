#include "sightline/platform/kde/kwin_window_listing.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace sightline {
namespace {

using nlohmann::json;

// Reading stops at the first member that is not what the script writes.
struct Unreadable {};

const json& member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) throw Unreadable{};
  return *found;
}

// A text that may be null; an empty text counts as none.
std::optional<std::string> optionalText(const json& object, const char* name) {
  const json& value = member(object, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw Unreadable{};
  auto text = value.get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

Rect rectangle(const json& object, const char* name) {
  const json& value = member(object, name);
  if (!value.is_object()) throw Unreadable{};
  double sides[4] = {};
  const char* names[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const json& side = member(value, names[i]);
    if (!side.is_number() || !std::isfinite(side.get<double>())) throw Unreadable{};
    sides[i] = side.get<double>();
  }
  return Rect{sides[0], sides[1], sides[2], sides[3]};
}

KWinWindow windowOf(const json& entry) {
  if (!entry.is_object()) throw Unreadable{};
  KWinWindow window;
  const json& id = member(entry, "internalId");
  if (!id.is_string() || id.get<std::string>().empty()) throw Unreadable{};
  window.internalId = id.get<std::string>();
  window.caption = optionalText(entry, "caption");
  window.resourceClass = optionalText(entry, "resourceClass");
  window.desktopFileName = optionalText(entry, "desktopFileName");
  const json& pid = member(entry, "pid");
  if (!pid.is_number_integer()) throw Unreadable{};
  window.pid = std::max<int64_t>(pid.get<int64_t>(), 0);
  const json& onScreen = member(entry, "onScreen");
  if (!onScreen.is_boolean()) throw Unreadable{};
  window.onScreen = onScreen.get<bool>();
  window.frame = rectangle(entry, "frame");
  return window;
}

KWinOutput outputOf(const json& entry) {
  if (!entry.is_object()) throw Unreadable{};
  return KWinOutput{optionalText(entry, "name"), rectangle(entry, "geometry")};
}

const json& list(const json& object, const char* name) {
  const json& value = member(object, name);
  if (!value.is_array()) throw Unreadable{};
  return value;
}

}  // namespace

std::optional<KWinListing> parseKWinListing(std::string_view text) {
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  try {
    KWinListing listing;
    for (const json& entry : list(document, "windows")) listing.windows.push_back(windowOf(entry));
    for (const json& entry : list(document, "outputs")) listing.outputs.push_back(outputOf(entry));
    return listing;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

std::optional<std::string> kwinAppId(const KWinWindow& window) {
  return window.desktopFileName ? window.desktopFileName : window.resourceClass;
}

uint32_t kwinDisplayId(const KWinOutput& output, size_t index) {
  if (!output.name) return static_cast<uint32_t>(index + 1);
  // FNV-1a: the same output name gives the same number in every run.
  uint32_t hash = 2166136261u;
  for (const unsigned char c : *output.name) hash = (hash ^ c) * 16777619u;
  return hash != 0 ? hash : 1;
}

ShareableContent shareableContentOf(const KWinListing& listing, bool onScreenWindowsOnly,
                                    StableWindowIds<std::string>& ids) {
  std::vector<std::string> keys;
  keys.reserve(listing.windows.size());
  for (const KWinWindow& window : listing.windows) keys.push_back(window.internalId);
  const std::vector<uint32_t> numbers = ids.numberListing(keys);

  ShareableContent content;
  for (size_t i = 0; i < listing.windows.size(); ++i) {
    const KWinWindow& window = listing.windows[i];
    if (onScreenWindowsOnly && !window.onScreen) continue;
    WindowInfo info;
    info.windowID = numbers[i];
    info.frame = window.frame;
    info.isOnScreen = window.onScreen;
    info.title = window.caption;
    const auto appId = kwinAppId(window);
    const auto& name = window.resourceClass ? window.resourceClass : window.desktopFileName;
    if (appId) info.owningApplication = OwningApplication{name, appId};
    content.windows.push_back(std::move(info));
  }
  for (size_t i = 0; i < listing.outputs.size(); ++i) {
    content.displays.push_back(
        DisplayInfo{kwinDisplayId(listing.outputs[i], i), listing.outputs[i].geometry});
  }
  return content;
}

}  // namespace sightline

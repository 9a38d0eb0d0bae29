#include "earshot/platform/linux/desktop_applications.hpp"

#include <cstdlib>
#include <sstream>

#include "earshot/platform/linux/bounded_file.hpp"

namespace earshot::linux_platform {
namespace {

std::string unescapeUnitName(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const std::string hex = text.substr(i + 2, 2);
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The value of `key` in group `group` of a key file (desktop entry or .flatpak-info).
std::optional<std::string> keyFileValue(const std::string& text, const std::string& group,
                                        const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  bool inGroup = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.front() == '[') {
      inGroup = line == "[" + group + "]";
      continue;
    }
    if (!inGroup) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    std::size_t start = equals + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> appIdsFromCgroup(const std::string& cgroupText) {
  std::istringstream lines(cgroupText);
  std::string line;
  std::string unified;
  std::string legacy;
  // The unified hierarchy ("0::") names the unit; a v1 or hybrid system names it in the
  // "name=systemd" hierarchy and may leave the unified one at the root.
  const std::string legacyMark = ":name=systemd:";
  while (std::getline(lines, line)) {
    if (line.rfind("0::", 0) == 0) unified = line.substr(3);
    if (const std::size_t at = line.find(legacyMark); at != std::string::npos) {
      legacy = line.substr(at + legacyMark.size());
    }
  }
  const std::string& path = unified.size() > 1 ? unified : legacy;
  std::string unit = path.substr(path.rfind('/') + 1);
  if (unit.rfind("app-", 0) != 0) return {};
  unit.erase(0, 4);
  if (endsWith(unit, ".service")) {
    unit.erase(unit.size() - 8);
    if (const std::size_t at = unit.find('@'); at != std::string::npos) unit.erase(at);
  } else if (endsWith(unit, ".scope")) {
    unit.erase(unit.size() - 6);
    const std::size_t dash = unit.rfind('-');
    if (dash == std::string::npos) return {};
    unit.erase(dash);
  } else {
    return {};
  }
  if (unit.empty()) return {};
  // Without knowing the launchers, the name with and without a leading launcher are both tried.
  std::vector<std::string> ids = {unescapeUnitName(unit)};
  if (const std::size_t dash = unit.find('-'); dash != std::string::npos && dash + 1 < unit.size()) {
    ids.push_back(unescapeUnitName(unit.substr(dash + 1)));
  }
  return ids;
}

std::optional<std::string> appIdFromFlatpakInfo(const std::string& text) {
  auto id = keyFileValue(text, "Application", "name");
  if (id && id->empty()) return std::nullopt;
  return id;
}

std::optional<std::string> desktopEntryName(const std::string& text) {
  auto name = keyFileValue(text, "Desktop Entry", "Name");
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::vector<std::string> desktopDataDirs() {
  std::vector<std::string> dirs;
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) {
    dirs.emplace_back(dataHome);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dirs.push_back(std::string(home) + "/.local/share");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::istringstream list(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (!dir.empty()) dirs.push_back(dir);
  }
  return dirs;
}

std::optional<std::string> DesktopApplications::entryName(const std::string& appId) const {
  // An app id names a file; one that could climb out of the folder names none.
  if (appId.empty() || appId.find('/') != std::string::npos || appId.front() == '.') {
    return std::nullopt;
  }
  for (const std::string& dir : settings_.dataDirs) {
    if (auto text = readBoundedFile(dir + "/applications/" + appId + ".desktop")) {
      return desktopEntryName(*text);
    }
  }
  return std::nullopt;
}

std::optional<std::string> DesktopApplications::localizedName(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string process = settings_.procRoot + "/" + std::to_string(pid);
  std::vector<std::string> appIds;
  if (auto info = readBoundedFile(process + "/root/.flatpak-info")) {
    if (auto id = appIdFromFlatpakInfo(*info)) appIds.push_back(*id);
  }
  if (auto cgroup = readBoundedFile(process + "/cgroup")) {
    for (std::string& id : appIdsFromCgroup(*cgroup)) appIds.push_back(std::move(id));
  }
  for (const std::string& appId : appIds) {
    if (auto name = entryName(appId)) return name;
  }
  if (settings_.fallbackName) return settings_.fallbackName(pid);
  return std::nullopt;
}

}  // namespace earshot::linux_platform

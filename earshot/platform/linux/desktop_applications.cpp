#include "earshot/platform/linux/desktop_applications.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "earshot/platform/display_text.hpp"
#include "earshot/platform/linux/bounded_file.hpp"
#include "earshot/platform/linux/launch_programs.hpp"
#include "earshot/platform/linux/proc_process_table.hpp"

namespace earshot::linux_platform {
namespace {

// How many ancestors are looked at for the same program.
constexpr int maxAncestors = 16;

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

// The name of the unit in the last cgroup of /proc/PID/cgroup.
std::string cgroupUnit(const std::string& cgroupText) {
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
  return path.substr(path.rfind('/') + 1);
}

// True for a text of the form 8-4-4-4-12 hex digits.
bool isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The value of `key` in group `group` of a key file.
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

std::string trimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<std::string> splitList(const char* list, const char* fallback) {
  std::istringstream parts(list && *list ? list : fallback);
  std::vector<std::string> items;
  for (std::string item; std::getline(parts, item, ':');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

RunningApplication fromEntry(const IndexedEntry& indexed) {
  return {displayText(indexed.id), indexed.entry.name};
}

}  // namespace

std::vector<std::string> appIdsFromCgroup(const std::string& cgroupText) {
  std::string unit = cgroupUnit(cgroupText);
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

std::optional<SnapApplication> snapFromCgroup(const std::string& cgroupText) {
  std::string unit = cgroupUnit(cgroupText);
  if (unit.rfind("snap.", 0) != 0) return std::nullopt;
  unit.erase(0, 5);
  if (endsWith(unit, ".scope")) {
    unit.erase(unit.size() - 6);
  } else if (endsWith(unit, ".service")) {
    unit.erase(unit.size() - 8);
  } else {
    return std::nullopt;
  }
  // A scope's name ends in a random id after a dash (or, in older snapd, a dot).
  if (unit.size() > 37 && isUuid(std::string_view(unit).substr(unit.size() - 36)) &&
      (unit[unit.size() - 37] == '-' || unit[unit.size() - 37] == '.')) {
    unit.erase(unit.size() - 37);
  }
  const std::size_t dot = unit.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == unit.size()) return std::nullopt;
  const std::string snap = unit.substr(0, dot);
  return SnapApplication{snap, snap + "_" + unit.substr(dot + 1)};
}

std::optional<std::string> appIdFromFlatpakInfo(const std::string& text) {
  auto id = keyFileValue(text, "Application", "name");
  if (id && id->empty()) return std::nullopt;
  return id;
}

std::vector<std::string> desktopDataDirs() {
  std::vector<std::string> dirs;
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) {
    dirs.emplace_back(dataHome);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dirs.push_back(std::string(home) + "/.local/share");
  }
  for (std::string& dir : splitList(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
    dirs.push_back(std::move(dir));
  }
  return dirs;
}

std::vector<std::string> programSearchPath() {
  return splitList(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin");
}

DesktopApplications::DesktopApplications(DesktopSettings settings)
    : settings_(std::move(settings)), index_(settings_.directories) {}

std::string DesktopApplications::processFile(std::int32_t pid, const char* name) const {
  return settings_.procRoot + "/" + std::to_string(pid) + "/" + name;
}

std::string DesktopApplications::executableOf(std::int32_t pid) const {
  constexpr std::string_view deleted = " (deleted)";
  char target[PATH_MAX];
  const ssize_t n = ::readlink(processFile(pid, "exe").c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return "";
  std::string executable(target, static_cast<std::size_t>(n));
  // A program replaced on disk (an upgrade) while it runs is still that program.
  if (executable.ends_with(deleted)) executable.resize(executable.size() - deleted.size());
  return executable;
}

std::string DesktopApplications::commandOf(std::int32_t pid) const {
  return trimmedLine(readBoundedFile(processFile(pid, "comm")).value_or(""));
}

std::optional<RunningApplication> DesktopApplications::application(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  index_.refresh();
  const std::string cgroup = readBoundedFile(processFile(pid, "cgroup")).value_or("");
  if (auto app = sandboxApplication(pid, cgroup)) return app;
  if (auto app = programApplication(pid)) return app;
  if (auto app = unitApplication(cgroup)) return app;
  return declaredApplication(pid);
}

std::optional<RunningApplication> DesktopApplications::sandboxApplication(
    std::int32_t pid, const std::string& cgroup) {
  std::string id;
  const IndexedEntry* entry = nullptr;
  if (auto info = readBoundedFile(processFile(pid, "root/.flatpak-info"))) {
    if (auto flatpakId = appIdFromFlatpakInfo(*info)) {
      id = *flatpakId;
      entry = index_.byId(id);
    }
  }
  if (id.empty()) {
    if (auto snap = snapFromCgroup(cgroup)) {
      entry = index_.byId(snap->entryId);
      id = entry ? snap->entryId : snap->snap;
    }
  }
  if (id.empty()) return std::nullopt;
  if (entry) return fromEntry(*entry);
  const auto declared =
      settings_.declaredApplication ? settings_.declaredApplication(pid) : std::nullopt;
  return RunningApplication{displayText(id), declared ? displayText(declared->name) : ""};
}

std::optional<RunningApplication> DesktopApplications::programApplication(std::int32_t pid) {
  const std::string command = commandOf(pid);
  std::string executable = executableOf(pid);
  // A process whose executable can't be read (one that is not dumpable, as sandboxed helper
  // processes are) is known by its nearest ancestor that runs the same program.
  std::int32_t p = pid;
  for (int hops = 0; executable.empty() && !command.empty() && hops < maxAncestors; ++hops) {
    const auto stat = readBoundedFile(processFile(p, "stat"));
    const auto parent = stat ? parentPidFromStat(*stat) : std::nullopt;
    if (!parent || *parent <= 1 || commandOf(*parent) != command) break;
    p = *parent;
    executable = executableOf(p);
  }
  if (!executable.empty()) {
    if (const IndexedEntry* entry = index_.byExecutable(executable)) return fromEntry(*entry);
  }
  const std::string_view name = executable.empty() ? command : fileName(executable);
  if (const IndexedEntry* entry = index_.byWindowClass(name)) return fromEntry(*entry);
  return std::nullopt;
}

std::optional<RunningApplication> DesktopApplications::unitApplication(const std::string& cgroup) {
  for (const std::string& id : appIdsFromCgroup(cgroup)) {
    const IndexedEntry* entry = index_.byId(id);
    if (entry && !entry->entry.terminalEmulator) return fromEntry(*entry);
  }
  return std::nullopt;
}

std::optional<RunningApplication> DesktopApplications::declaredApplication(std::int32_t pid) {
  if (!settings_.declaredApplication) return std::nullopt;
  const auto declared = settings_.declaredApplication(pid);
  if (!declared || declared->appId.empty()) return std::nullopt;
  if (const IndexedEntry* entry = index_.byId(declared->appId)) return fromEntry(*entry);
  return RunningApplication{displayText(declared->appId), displayText(declared->name)};
}

}  // namespace earshot::linux_platform

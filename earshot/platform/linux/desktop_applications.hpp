#pragma once

#include <functional>
#include <string>
#include <vector>

#include "earshot/platform/running_applications.hpp"

namespace earshot::linux_platform {

struct DesktopSettings {
  std::string procRoot = "/proc";
  // Directories that hold an "applications" folder of desktop entries, most important first.
  std::vector<std::string> dataDirs;
  // A name to fall back on when the process belongs to no desktop entry (the audio stream's
  // own application name, when the stream declares an app id).
  std::function<std::optional<std::string>(std::int32_t pid)> fallbackName;
};

// The desktop application a process belongs to, found the way desktop shells find it: the
// sandbox's app id (Flatpak), else the app id in the name of the systemd unit that the desktop
// launched it in; the application's name is the Name of that app id's desktop entry.
class DesktopApplications final : public RunningApplications {
 public:
  explicit DesktopApplications(DesktopSettings settings) : settings_(std::move(settings)) {}
  std::optional<std::string> localizedName(std::int32_t pid) override;

 private:
  std::optional<std::string> entryName(const std::string& appId) const;

  DesktopSettings settings_;
};

// The desktop data directories from the environment: XDG_DATA_HOME (or ~/.local/share), then
// XDG_DATA_DIRS (or /usr/local/share and /usr/share).
std::vector<std::string> desktopDataDirs();

// The app ids that the last cgroup of /proc/PID/cgroup names, most likely first: a unit named
// app[-<launcher>]-<app id>[@<random>].service or app[-<launcher>]-<app id>-<random>.scope, the
// app id with systemd's \xNN escapes undone. Empty when the unit is not an application's.
std::vector<std::string> appIdsFromCgroup(const std::string& cgroupText);

// The app id in a Flatpak sandbox's .flatpak-info ("name" in the [Application] group).
std::optional<std::string> appIdFromFlatpakInfo(const std::string& text);

// The untranslated Name of the [Desktop Entry] group of a desktop entry file.
std::optional<std::string> desktopEntryName(const std::string& text);

}  // namespace earshot::linux_platform

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "earshot/platform/linux/desktop_index.hpp"
#include "earshot/platform/running_applications.hpp"

namespace earshot::linux_platform {

// What a process's audio stream says of its own application.
struct DeclaredApplication {
  std::string appId;
  std::string name;
};

struct DesktopSettings {
  std::string procRoot = "/proc";
  DesktopDirectories directories;
  // The app id and name that an audio stream of the process declares, if one declares an id.
  std::function<std::optional<DeclaredApplication>(std::int32_t pid)> declaredApplication;
};

// The desktop application a process belongs to, found the way desktop shells and their privacy
// indicators find it, in this order:
//  1. the sandbox's app id: Flatpak (/proc/PID/root/.flatpak-info) or Snap (the snap.NAME.APP
//     unit in /proc/PID/cgroup);
//  2. the program: the executable of the process (/proc/PID/exe), or, when that can't be read,
//     of its nearest ancestor running the same program, matched to the desktop entry whose Exec
//     or TryExec runs it (launcher scripts followed), else to the entry whose StartupWMClass is
//     its file name;
//  3. the app id of the systemd unit the desktop launched it in (app-….scope or .service), unless
//     that entry is a terminal emulator: a command run in a terminal is not the terminal;
//  4. the app id that its audio stream declares.
// The id is the desktop entry's id where there is an entry (else the sandbox's or the declared
// id), the name the entry's Name in the user's language (else the declared name).
class DesktopApplications final : public RunningApplications {
 public:
  explicit DesktopApplications(DesktopSettings settings);
  std::optional<RunningApplication> application(std::int32_t pid) override;

 private:
  std::optional<RunningApplication> sandboxApplication(std::int32_t pid,
                                                       const std::string& cgroup);
  std::optional<RunningApplication> programApplication(std::int32_t pid);
  std::optional<RunningApplication> unitApplication(const std::string& cgroup);
  std::optional<RunningApplication> declaredApplication(std::int32_t pid);
  std::string executableOf(std::int32_t pid) const;
  std::string commandOf(std::int32_t pid) const;
  std::string processFile(std::int32_t pid, const char* name) const;

  DesktopSettings settings_;
  DesktopIndex index_;
};

// The desktop data folders from the environment: XDG_DATA_HOME (or ~/.local/share), then
// XDG_DATA_DIRS (or /usr/local/share and /usr/share).
std::vector<std::string> desktopDataDirs();

// The folders of PATH (or /usr/local/bin, /usr/bin and /bin).
std::vector<std::string> programSearchPath();

// The app ids that the last cgroup of /proc/PID/cgroup names, most likely first: a unit named
// app[-<launcher>]-<app id>[@<random>].service or app[-<launcher>]-<app id>-<random>.scope, the
// app id with systemd's \xNN escapes undone. Empty when the unit is not an application's.
std::vector<std::string> appIdsFromCgroup(const std::string& cgroupText);

// The snap a process runs in, from a unit named snap.<snap>.<app>[-<uuid>].scope or
// snap.<snap>.<app>.service: the snap's name and its desktop entry id <snap>_<app>.
struct SnapApplication {
  std::string snap;
  std::string entryId;
  bool operator==(const SnapApplication&) const = default;
};
std::optional<SnapApplication> snapFromCgroup(const std::string& cgroupText);

// The app id in a Flatpak sandbox's .flatpak-info ("name" in the [Application] group).
std::optional<std::string> appIdFromFlatpakInfo(const std::string& text);

}  // namespace earshot::linux_platform

#include "earshot/platform/linux/v4l2_camera_devices.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "earshot/platform/linux/bounded_file.hpp"

namespace earshot::linux_platform {
namespace {

// Daemons of the sound server that hold camera nodes open without running them.
const std::set<std::string> soundServerDaemons = {
    "pipewire", "wireplumber", "pipewire-media-session", "pipewire-pulse",
};

// The number N of a "videoN" entry, or -1 for any other name.
long videoNodeNumber(const char* name) {
  constexpr std::string_view prefix = "video";
  if (std::string_view(name).substr(0, prefix.size()) != prefix || !name[prefix.size()]) return -1;
  char* end = nullptr;
  const long number = std::strtol(name + prefix.size(), &end, 10);
  return *end == '\0' && number >= 0 ? number : -1;
}

bool isProcessId(const char* name) {
  if (name[0] < '1' || name[0] > '9') return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// Calls visit(name, folder descriptor) for each entry of the folder.
template <typename Visit>
void forEachEntry(const std::string& dir, Visit visit) {
  DIR* stream = ::opendir(dir.c_str());
  if (!stream) return;
  while (const dirent* entry = ::readdir(stream)) visit(entry->d_name, ::dirfd(stream));
  ::closedir(stream);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

bool V4l2CameraDevices::isCaptureNode(const std::string& name) const {
  const auto number = readBoundedFile(roots_.sys + "/class/video4linux/" + name + "/dev");
  if (!number) return true;
  const auto udev = readBoundedFile(roots_.udevData + "/c" + trimmed(*number));
  if (!udev) return true;
  const std::string key = "E:ID_V4L_CAPABILITIES=";
  const std::size_t at = udev->find(key);
  if (at == std::string::npos) return true;
  const std::size_t end = udev->find('\n', at);
  const std::string capabilities = udev->substr(at + key.size(), end - at - key.size());
  return capabilities.find(":capture:") != std::string::npos;
}

std::optional<std::vector<CameraDeviceId>> V4l2CameraDevices::devices() {
  nodePaths_.clear();
  askedSinceListing_ = false;
  unwatchedNode_ = false;
  std::map<int, std::string> watchedPaths;
  std::map<long, std::string> nodes;
  forEachEntry(roots_.dev, [&](const char* name, int) {
    if (const long number = videoNodeNumber(name); number >= 0) nodes.emplace(number, name);
  });
  std::vector<CameraDeviceId> ids;
  for (const auto& [number, name] : nodes) {
    if (!isCaptureNode(name)) continue;
    ids.push_back(static_cast<CameraDeviceId>(nodePaths_.size()));
    nodePaths_.push_back(roots_.dev + "/" + name);
    // Watching the same file again gives the same watch; a new one means a new node.
    const int watch = inotify_.add(nodePaths_.back(), IN_OPEN | IN_CLOSE);
    if (watch < 0) {
      unwatchedNode_ = true;
    } else {
      scanDue_ = scanDue_ || !watchedPaths_.contains(watch);
      watchedPaths[watch] = nodePaths_.back();
    }
  }
  watchedPaths_ = std::move(watchedPaths);
  return ids;
}

void V4l2CameraDevices::lookForHoldersIfNeeded() {
  // Opens less closes per node since the last look. Events of nodes that went away count too.
  std::map<std::string, int> opened;
  for (const Inotify::Event& event : inotify_.drain()) {
    scanDue_ = true;
    const auto it = watchedPaths_.find(event.watch);
    if (it == watchedPaths_.end()) continue;
    if (event.mask & IN_OPEN) ++opened[it->second];
    if (event.mask & IN_CLOSE) --opened[it->second];
  }
  if (!scanDue_ && !recheckDue_ && !unwatchedNode_) return;
  scanOpenNodes();
  scanDue_ = false;
  // An open is told just before its descriptor shows in /proc: a node opened but not found held
  // is looked for once more on the next tick.
  recheckDue_ = std::any_of(opened.begin(), opened.end(), [this](const auto& node) {
    return node.second > 0 && !openNodePaths_.contains(node.first);
  });
}

void V4l2CameraDevices::scanOpenNodes() {
  openNodePaths_.clear();
  const std::set<std::string> wanted(nodePaths_.begin(), nodePaths_.end());
  forEachEntry(roots_.proc, [&](const char* pidName, int) {
    if (!isProcessId(pidName)) return;
    const std::string process = roots_.proc + "/" + pidName;
    const auto comm = readBoundedFile(process + "/comm");
    if (comm && soundServerDaemons.contains(trimmed(*comm))) return;
    // Links are read relative to the open fd folder: one lookup each instead of a whole path.
    forEachEntry(process + "/fd", [&](const char* fdName, int fdFolder) {
      char target[4096];
      const ssize_t n = ::readlinkat(fdFolder, fdName, target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return;
      std::string path(target, static_cast<std::size_t>(n));
      if (wanted.contains(path)) openNodePaths_.insert(std::move(path));
    });
  });
}

std::optional<bool> V4l2CameraDevices::isRunningSomewhere(CameraDeviceId device) {
  if (device >= nodePaths_.size()) return std::nullopt;
  if (!askedSinceListing_) {
    askedSinceListing_ = true;
    lookForHoldersIfNeeded();
  }
  return openNodePaths_.contains(nodePaths_[device]);
}

}  // namespace earshot::linux_platform

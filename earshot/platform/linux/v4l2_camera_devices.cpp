#include "earshot/platform/linux/v4l2_camera_devices.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <dirent.h>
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

template <typename Visit>
void forEachEntry(const std::string& dir, Visit visit) {
  DIR* stream = ::opendir(dir.c_str());
  if (!stream) return;
  while (const dirent* entry = ::readdir(stream)) visit(entry->d_name);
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
  openNodePaths_.reset();
  std::map<long, std::string> nodes;
  forEachEntry(roots_.dev, [&](const char* name) {
    if (const long number = videoNodeNumber(name); number >= 0) nodes.emplace(number, name);
  });
  std::vector<CameraDeviceId> ids;
  for (const auto& [number, name] : nodes) {
    if (!isCaptureNode(name)) continue;
    ids.push_back(static_cast<CameraDeviceId>(nodePaths_.size()));
    nodePaths_.push_back(roots_.dev + "/" + name);
  }
  return ids;
}

void V4l2CameraDevices::scanOpenNodes() {
  openNodePaths_.emplace();
  const std::set<std::string> wanted(nodePaths_.begin(), nodePaths_.end());
  forEachEntry(roots_.proc, [&](const char* pidName) {
    if (!isProcessId(pidName)) return;
    const std::string process = roots_.proc + "/" + pidName;
    const auto comm = readBoundedFile(process + "/comm");
    if (comm && soundServerDaemons.contains(trimmed(*comm))) return;
    const std::string fdDir = process + "/fd";
    forEachEntry(fdDir, [&](const char* fdName) {
      char target[4096];
      const ssize_t n = ::readlink((fdDir + "/" + fdName).c_str(), target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return;
      std::string path(target, static_cast<std::size_t>(n));
      if (wanted.contains(path)) openNodePaths_->insert(std::move(path));
    });
  });
}

std::optional<bool> V4l2CameraDevices::isRunningSomewhere(CameraDeviceId device) {
  if (device >= nodePaths_.size()) return std::nullopt;
  if (!openNodePaths_) scanOpenNodes();
  return openNodePaths_->contains(nodePaths_[device]);
}

}  // namespace earshot::linux_platform

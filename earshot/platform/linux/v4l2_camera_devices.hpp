#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "earshot/platform/camera_devices.hpp"

namespace earshot::linux_platform {

struct CameraRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
  std::string udevData = "/run/udev/data";
  std::string proc = "/proc";
};

// V4L2 video capture nodes (/dev/videoN), in node-number order. A node whose udev data shows
// no video capture capability (a metadata node) is not a camera; a node without udev data is
// taken as one. A camera runs while some process holds its node open, found in /proc/*/fd;
// the sound server's own daemons, which keep nodes open to watch for devices, don't count.
// No device node is ever opened.
class V4l2CameraDevices final : public CameraDevices {
 public:
  explicit V4l2CameraDevices(CameraRoots roots = {}) : roots_(std::move(roots)) {}

  std::optional<std::vector<CameraDeviceId>> devices() override;
  std::optional<bool> isRunningSomewhere(CameraDeviceId device) override;

 private:
  bool isCaptureNode(const std::string& name) const;
  void scanOpenNodes();

  CameraRoots roots_;
  std::vector<std::string> nodePaths_;
  std::optional<std::set<std::string>> openNodePaths_;  // filled on the first question
};

}  // namespace earshot::linux_platform

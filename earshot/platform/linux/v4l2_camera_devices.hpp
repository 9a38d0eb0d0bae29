#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "earshot/platform/camera_devices.hpp"
#include "earshot/platform/linux/inotify.hpp"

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
// the sound server's daemons, which keep nodes open to watch for devices, don't count.
// No device node is ever opened.
//
// /proc is read only when something may have changed: inotify watches each node for opens and
// closes, and the holders are looked for again after such an event, when a node appears, or
// always while a node can't be watched (no inotify, no read permission on the node).
class V4l2CameraDevices final : public CameraDevices {
 public:
  explicit V4l2CameraDevices(CameraRoots roots = {}) : roots_(std::move(roots)) {}

  std::optional<std::vector<CameraDeviceId>> devices() override;
  std::optional<bool> isRunningSomewhere(CameraDeviceId device) override;

 private:
  bool isCaptureNode(const std::string& name) const;
  // Looks through /proc when a watched node was opened or closed, a node is new, or a node
  // can't be watched.
  void lookForHoldersIfNeeded();
  void scanOpenNodes();

  CameraRoots roots_;
  Inotify inotify_;
  std::vector<std::string> nodePaths_;
  std::map<int, std::string> watchedPaths_;  // the nodes of the last listing, by watch
  bool unwatchedNode_ = false;               // a node of the last listing has no watch
  bool scanDue_ = true;
  bool recheckDue_ = false;
  bool askedSinceListing_ = false;
  std::set<std::string> openNodePaths_;
};

}  // namespace earshot::linux_platform

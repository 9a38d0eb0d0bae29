#pragma once

#include <optional>
#include <vector>

#include "earshot/platform/camera_devices.hpp"

namespace fakes {

// Cameras as the test sets them: each one's running flag, absent for a read that fails.
class FakeCameraDevices final : public earshot::CameraDevices {
 public:
  std::vector<std::optional<bool>> running;
  bool listFails = false;
  std::vector<earshot::CameraDeviceId> flagsRead;

  std::optional<std::vector<earshot::CameraDeviceId>> devices() override {
    if (listFails) return std::nullopt;
    std::vector<earshot::CameraDeviceId> ids;
    for (std::size_t i = 0; i < running.size(); ++i) ids.push_back(static_cast<earshot::CameraDeviceId>(i));
    return ids;
  }
  std::optional<bool> isRunningSomewhere(earshot::CameraDeviceId id) override {
    flagsRead.push_back(id);
    return id < running.size() ? running[id] : std::nullopt;
  }
};

}  // namespace fakes

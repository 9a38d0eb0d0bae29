#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace earshot {

// Identifies one camera device for as long as the list it came from is current.
using CameraDeviceId = std::uint32_t;

// The machine's camera devices.
class CameraDevices {
 public:
  virtual ~CameraDevices() = default;

  // The camera devices in the system's order; absent when the list can't be read.
  virtual std::optional<std::vector<CameraDeviceId>> devices() = 0;
  // Whether any client runs the device; absent when that can't be read.
  virtual std::optional<bool> isRunningSomewhere(CameraDeviceId device) = 0;
};

}  // namespace earshot

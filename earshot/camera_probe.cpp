#include "earshot/camera_probe.hpp"

namespace earshot {

bool cameraInUse(CameraDevices& cameraDevices) {
  const auto devices = cameraDevices.devices();
  if (!devices) return false;
  for (const CameraDeviceId device : *devices) {
    if (cameraDevices.isRunningSomewhere(device).value_or(false)) return true;
  }
  return false;
}

}  // namespace earshot

#include "earshot/camera_probe.hpp"

#include "earshot/globals.hpp"

namespace earshot {

bool cameraInUse() {
  const auto devices = cameraDevices->devices();
  if (!devices) return false;
  for (const CameraDeviceId device : *devices) {
    if (cameraDevices->isRunningSomewhere(device).value_or(false)) return true;
  }
  return false;
}

}  // namespace earshot

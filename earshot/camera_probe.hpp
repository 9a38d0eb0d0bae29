#pragma once

#include "earshot/platform/camera_devices.hpp"

namespace earshot {

// True when some camera device is running for any client (the host's own use included).
bool cameraInUse(CameraDevices& cameraDevices);

}  // namespace earshot

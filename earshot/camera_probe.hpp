#pragma once

namespace earshot {

// True when some camera device is running for any client (the host's own use included).
bool cameraInUse();

}  // namespace earshot

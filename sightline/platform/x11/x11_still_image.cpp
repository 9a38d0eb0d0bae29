// Placeholder until the X11 still image lands.
#include "sightline/platform/x11/x11_screen_capture.hpp"

namespace sightline {

PlatformResult<Image> X11ScreenCapture::captureStillImage(const WindowInfo&,
                                                          const StreamConfiguration&) {
  return PlatformResult<Image>::failure("X11 still image not built yet");
}

}  // namespace sightline

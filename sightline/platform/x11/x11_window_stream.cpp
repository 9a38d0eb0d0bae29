// Placeholder until the X11 window stream lands.
#include "sightline/platform/x11/x11_screen_capture.hpp"

namespace sightline {

PlatformResult<std::unique_ptr<WindowStream>> X11ScreenCapture::makeWindowStream(
    const WindowInfo&, const StreamConfiguration&) {
  return PlatformResult<std::unique_ptr<WindowStream>>::failure("X11 stream not built yet");
}

}  // namespace sightline

// Placeholder until the X11 listing lands.
#include "sightline/platform/x11/x11_screen_capture.hpp"

namespace sightline {

X11ScreenCapture::X11ScreenCapture() = default;
X11ScreenCapture::~X11ScreenCapture() = default;

PlatformResult<ShareableContent> X11ScreenCapture::shareableContent(bool) {
  return PlatformResult<ShareableContent>::failure("X11 listing not built yet");
}

}  // namespace sightline

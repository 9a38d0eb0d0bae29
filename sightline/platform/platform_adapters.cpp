#include "sightline/platform/platform_adapters.hpp"

#include "sightline/globals.hpp"
#include "sightline/platform/x11/x11_screen_capture.hpp"

namespace sightline {

void installPlatformAdapters() {
  screenCapture = new X11ScreenCapture();  // lives as long as the process
}

}  // namespace sightline

#pragma once

#include <memory>
#include <mutex>

#include "sightline/platform/screen_capture.hpp"

namespace sightline {

class X11Connection;

// The screen-capture port on an X server (the one $DISPLAY names), through xcb.
// Listings: x11_window_listing.cpp. Window streams: x11_window_stream.cpp. Still images:
// x11_still_image.cpp.
class X11ScreenCapture : public ScreenCapture {
 public:
  X11ScreenCapture();
  ~X11ScreenCapture() override;

  PlatformResult<ShareableContent> shareableContent(bool onScreenWindowsOnly) override;
  PlatformResult<std::unique_ptr<WindowStream>> makeWindowStream(
      const WindowInfo& window, const StreamConfiguration& configuration) override;
  PlatformResult<Image> captureStillImage(const WindowInfo& window,
                                          const StreamConfiguration& configuration) override;

 private:
  // Listings may come from several threads at once; they share one connection, one at a time.
  std::mutex listingMutex_;
  std::unique_ptr<X11Connection> listingConnection_;
};

}  // namespace sightline

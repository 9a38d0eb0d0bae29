#pragma once

#include <memory>
#include <mutex>

#include "sightline/platform/screen_capture.hpp"
#include "sightline/platform/x11/x11_connector.hpp"

namespace sightline {

class X11Connection;

// The screen-capture port on an X server, through xcb.
// Listings: x11_window_listing.cpp. Window streams: x11_window_stream.cpp. Still images:
// x11_still_image.cpp.
class X11ScreenCapture : public ScreenCapture {
 public:
  // The server of the display name (":1"), or the one $DISPLAY names when it is empty.
  explicit X11ScreenCapture(std::string displayName = {});
  ~X11ScreenCapture() override;

  PlatformResult<ShareableContent> shareableContent(bool onScreenWindowsOnly) override;
  PlatformResult<std::unique_ptr<WindowStream>> makeWindowStream(
      const WindowInfo& window, const StreamConfiguration& configuration) override;
  PlatformResult<Image> captureStillImage(const WindowInfo& window,
                                          const StreamConfiguration& configuration) override;

 private:
  // Every connection of this adapter is made through it, so that a server that stops answering
  // holds at most one connect attempt.
  X11Connector connector_;
  // Listings may come from several threads at once; they share one connection, one at a time.
  std::mutex listingMutex_;
  std::unique_ptr<X11Connection> listingConnection_;
};

}  // namespace sightline

#pragma once

#include <memory>

#include "sightline/platform/dbus/session_bus.hpp"
#include "sightline/platform/gnome/shell_window_list.hpp"
#include "sightline/platform/screen_capture.hpp"

namespace sightline {

// The screen-capture port on GNOME Shell on Wayland: the windows, native and XWayland alike, from
// sightline's Shell extension; streams and still images from Mutter's screen casts of one window,
// which show the window whole also while it is covered, partly off the screen or minimised.
class GnomeScreenCapture : public ScreenCapture {
 public:
  GnomeScreenCapture(std::shared_ptr<SessionBus> bus, std::unique_ptr<ShellWindowList> windows);
  ~GnomeScreenCapture() override;

  PlatformResult<ShareableContent> shareableContent(bool onScreenWindowsOnly) override;
  PlatformResult<std::unique_ptr<WindowStream>> makeWindowStream(
      const WindowInfo& window, const StreamConfiguration& configuration) override;
  PlatformResult<Image> captureStillImage(const WindowInfo& window,
                                          const StreamConfiguration& configuration) override;

 private:
  std::shared_ptr<SessionBus> bus_;
  std::unique_ptr<ShellWindowList> windows_;
};

}  // namespace sightline

#pragma once

#include <memory>
#include <mutex>

#include "sightline/platform/kde/kwin_screencast.hpp"
#include "sightline/platform/kde/kwin_window_list.hpp"
#include "sightline/platform/screen_capture.hpp"

namespace sightline {

// What capturing says where KWin does not grant sightline its screencasts.
inline constexpr const char* kKWinCaptureNotGranted =
    "KWin does not let sightline capture windows; run `sightline --setup`";

// The screen-capture port on KDE Plasma on Wayland: the windows, native and XWayland alike, from
// a KWin script; streams and still images from KWin's screencasts of one window, which show the
// window (its frame, title bar included, without its shadow) whole also while it is covered or
// minimised. Listing needs no grant; capturing needs the desktop file of `sightline --setup`,
// which is looked for again at every capture until it is there, so setting it up needs no
// restart.
class KdeScreenCapture : public ScreenCapture {
 public:
  explicit KdeScreenCapture(std::unique_ptr<KWinWindowList> windows);
  ~KdeScreenCapture() override;

  // Whether KWin grants sightline its screencasts now.
  bool captureGranted();

  PlatformResult<ShareableContent> shareableContent(bool onScreenWindowsOnly) override;
  PlatformResult<std::unique_ptr<WindowStream>> makeWindowStream(
      const WindowInfo& window, const StreamConfiguration& configuration) override;
  PlatformResult<Image> captureStillImage(const WindowInfo& window,
                                          const StreamConfiguration& configuration) override;

 private:
  // A connection to KWin's display that has the grant, connecting anew while it has not.
  std::shared_ptr<KWinScreencast> grantedScreencast();

  std::unique_ptr<KWinWindowList> windows_;
  std::mutex mutex_;
  std::shared_ptr<KWinScreencast> screencast_;
};

}  // namespace sightline

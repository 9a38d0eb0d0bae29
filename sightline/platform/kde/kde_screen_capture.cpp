#include "sightline/platform/kde/kde_screen_capture.hpp"

#include "sightline/platform/pipewire/cast_window_stream.hpp"

namespace sightline {
namespace {

// A still image waits this long for the cast's first frame; KWin sends it within about 100 ms
// of the start, software rendering included.
constexpr auto kStillImageBudget = std::chrono::seconds(3);

}  // namespace

KdeScreenCapture::KdeScreenCapture(std::unique_ptr<KWinWindowList> windows)
    : windows_(std::move(windows)) {}

KdeScreenCapture::~KdeScreenCapture() = default;

std::shared_ptr<KWinScreencast> KdeScreenCapture::grantedScreencast() {
  std::lock_guard lock(mutex_);
  if (!screencast_ || !screencast_->granted()) {
    auto connected = KWinScreencast::connect();
    screencast_ = connected ? connected.value() : nullptr;
  }
  return screencast_ && screencast_->granted() ? screencast_ : nullptr;
}

bool KdeScreenCapture::captureGranted() { return grantedScreencast() != nullptr; }

PlatformResult<ShareableContent> KdeScreenCapture::shareableContent(bool onScreenWindowsOnly) {
  return windows_->shareableContent(onScreenWindowsOnly);
}

PlatformResult<std::unique_ptr<WindowStream>> KdeScreenCapture::makeWindowStream(
    const WindowInfo& window, const StreamConfiguration& configuration) {
  using Result = PlatformResult<std::unique_ptr<WindowStream>>;
  if (!isDeliverable(configuration)) return Result::failure("unsupported stream configuration");
  const auto place = windows_->place(window.windowID);
  if (!place) return Result::failure("the window is gone");
  auto screencast = grantedScreencast();
  if (!screencast) return Result::failure(kKWinCaptureNotGranted);
  // KWin casts the window's frame alone, at the frame's size: nothing is cut away.
  return Result::success(std::make_unique<CastWindowStream>(
      [screencast, uuid = place->internalId](CastEndHandler onEnd) {
        return screencast->castWindow(uuid, std::move(onEnd));
      },
      configuration));
}

PlatformResult<Image> KdeScreenCapture::captureStillImage(
    const WindowInfo& window, const StreamConfiguration& configuration) {
  return stillImageFromStream(*this, window, configuration, kStillImageBudget,
                              "KWin's screencast");
}

}  // namespace sightline

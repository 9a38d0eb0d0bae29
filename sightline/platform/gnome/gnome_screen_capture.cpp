#include "sightline/platform/gnome/gnome_screen_capture.hpp"

#include "sightline/platform/gnome/gnome_window_stream.hpp"
#include "sightline/platform/pipewire/cast_window_stream.hpp"

namespace sightline {
namespace {

// A still image waits this long for the cast's first frame; a shell that works sends it within
// about 100 ms of the start.
constexpr auto kStillImageBudget = std::chrono::seconds(3);

}  // namespace

GnomeScreenCapture::GnomeScreenCapture(std::shared_ptr<SessionBus> bus,
                                       std::unique_ptr<ShellWindowList> windows)
    : bus_(std::move(bus)), windows_(std::move(windows)) {}

GnomeScreenCapture::~GnomeScreenCapture() = default;

PlatformResult<ShareableContent> GnomeScreenCapture::shareableContent(bool onScreenWindowsOnly) {
  return windows_->shareableContent(onScreenWindowsOnly);
}

PlatformResult<std::unique_ptr<WindowStream>> GnomeScreenCapture::makeWindowStream(
    const WindowInfo& window, const StreamConfiguration& configuration) {
  using Result = PlatformResult<std::unique_ptr<WindowStream>>;
  if (!isDeliverable(configuration)) return Result::failure("unsupported stream configuration");
  const auto shellWindow = windows_->place(window.windowID);
  if (!shellWindow) return Result::failure("the window is gone");
  return Result::success(makeGnomeWindowStream(bus_, *windows_, window.windowID,
                                               shellWindow->id, configuration));
}

PlatformResult<Image> GnomeScreenCapture::captureStillImage(
    const WindowInfo& window, const StreamConfiguration& configuration) {
  return stillImageFromStream(*this, window, configuration, kStillImageBudget,
                              "GNOME Shell's screen cast");
}

}  // namespace sightline

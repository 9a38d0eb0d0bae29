#include "sightline/platform/gnome/gnome_screen_capture.hpp"

#include <condition_variable>
#include <mutex>

#include "sightline/platform/gnome/gnome_window_stream.hpp"
#include "sightline/platform/image_layout.hpp"

namespace sightline {
namespace {

// A still image waits this long for the cast's first frame; a shell that works sends it within
// about 100 ms of the start.
constexpr auto kStillImageBudget = std::chrono::seconds(3);

// Keeps the first frame of a stream as an image.
class FirstFrame : public StreamOutput {
 public:
  void streamDidOutputFrame(const FrameView& frame) override {
    std::lock_guard lock(mutex_);
    if (done_) return;
    image_.width = frame.width;
    image_.height = frame.height;
    image_.bytesPerRow = frame.width * kBytesPerPixel;
    image_.pixels.resize(static_cast<size_t>(image_.bytesPerRow * image_.height));
    if (frame.writer) {
      frame.writer->writePixels(image_.pixels.data(), image_.bytesPerRow);
    } else {
      for (int64_t row = 0; row < frame.height; ++row) {
        std::copy_n(frame.baseAddress + row * frame.bytesPerRow, image_.bytesPerRow,
                    image_.pixels.data() + row * image_.bytesPerRow);
      }
    }
    done_ = true;
    arrived_.notify_all();
  }

  void streamDidStopWithError(const std::string& description) override {
    std::lock_guard lock(mutex_);
    if (done_) return;
    error_ = description;
    done_ = true;
    arrived_.notify_all();
  }

  PlatformResult<Image> wait() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kStillImageBudget, [&] { return done_; })) {
      return PlatformResult<Image>::failure("GNOME Shell's screen cast sent no frame");
    }
    if (!error_.empty()) return PlatformResult<Image>::failure(error_);
    return PlatformResult<Image>::success(std::move(image_));
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool done_ = false;
  std::string error_;
  Image image_;
};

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
  return Result::success(std::make_unique<GnomeWindowStream>(bus_, *windows_, window.windowID,
                                                             shellWindow->id, configuration));
}

PlatformResult<Image> GnomeScreenCapture::captureStillImage(
    const WindowInfo& window, const StreamConfiguration& configuration) {
  StreamConfiguration still = configuration;
  if (still.width <= 0) still.width = truncateToInt64(window.frame.absWidth());
  if (still.height <= 0) still.height = truncateToInt64(window.frame.absHeight());
  auto made = makeWindowStream(window, still);
  if (!made) return PlatformResult<Image>::failure(made.error());
  auto frame = std::make_shared<FirstFrame>();
  made.value()->addStreamOutput(frame);
  if (auto started = made.value()->startCapture(); !started) {
    return PlatformResult<Image>::failure(started.error());
  }
  auto image = frame->wait();
  made.value()->stopCapture();
  return image;
}

}  // namespace sightline

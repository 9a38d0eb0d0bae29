#include "sightline/platform/gnome/gnome_window_stream.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "sightline/platform/gnome/shell_window_list.hpp"
#include "sightline/platform/pipewire/pipewire_window_stream.hpp"

namespace sightline {

CropRect frameWithinCast(const CropRect& delivered, const ShellWindowPlace& window) {
  const Rect& buffer = window.buffer;
  const Rect& frame = window.frame;
  if (!(buffer.width > 0 && buffer.height > 0) || delivered.width <= 0 || delivered.height <= 0) {
    return delivered;
  }
  // The cast's pixels per shell unit (above 1 on a scaled monitor), the same along both axes when
  // the marked rectangle is the buffer.
  const double scaleX = static_cast<double>(delivered.width) / buffer.width;
  const double scaleY = static_cast<double>(delivered.height) / buffer.height;
  if (std::fabs(scaleX - scaleY) * std::max(buffer.width, buffer.height) > 2.0) return delivered;
  const auto at = [](double value) { return static_cast<int64_t>(std::lround(value)); };
  const int64_t left = std::clamp<int64_t>(at((frame.x - buffer.x) * scaleX), 0, delivered.width);
  const int64_t top = std::clamp<int64_t>(at((frame.y - buffer.y) * scaleY), 0, delivered.height);
  const int64_t right = std::clamp<int64_t>(at((frame.x + frame.width - buffer.x) * scaleX), left,
                                            delivered.width);
  const int64_t bottom = std::clamp<int64_t>(at((frame.y + frame.height - buffer.y) * scaleY), top,
                                             delivered.height);
  return CropRect{delivered.x + left, delivered.y + top, right - left, bottom - top};
}

// Passes the frames of the PipeWire stream on to the receiver, and the first ending, whether the
// stream or the cast reports it. After `detach` nothing is passed on.
class GnomeWindowStream::Relay : public StreamOutput {
 public:
  void setOutput(std::shared_ptr<StreamOutput> output) {
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
  }

  void detach() {
    std::shared_ptr<StreamOutput> released;  // may be the last reference: dropped unlocked
    std::lock_guard lock(mutex_);
    released = std::move(output_);
  }

  void streamDidOutputFrame(const FrameView& frame) override {
    std::lock_guard lock(mutex_);
    if (output_) output_->streamDidOutputFrame(frame);
  }

  void streamDidStopWithError(const std::string& description) override {
    std::shared_ptr<StreamOutput> released;
    std::lock_guard lock(mutex_);
    if (!output_) return;
    released = std::move(output_);
    released->streamDidStopWithError(description);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<StreamOutput> output_;
};

GnomeWindowStream::GnomeWindowStream(std::shared_ptr<SessionBus> bus, ShellWindowList& windows,
                                     uint32_t windowNumber, uint64_t shellWindowId,
                                     const StreamConfiguration& configuration)
    : bus_(std::move(bus)),
      windows_(windows),
      windowNumber_(windowNumber),
      shellWindowId_(shellWindowId),
      configuration_(configuration),
      relay_(std::make_shared<Relay>()) {}

GnomeWindowStream::~GnomeWindowStream() {
  relay_->detach();
  frames_.reset();
  cast_.reset();
}

PlatformResult<Done> GnomeWindowStream::addStreamOutput(std::shared_ptr<StreamOutput> output) {
  relay_->setOutput(std::move(output));
  return PlatformResult<Done>::success({});
}

PlatformResult<Done> GnomeWindowStream::startCapture() {
  if (started_) return PlatformResult<Done>::failure("the stream has already been started");
  started_ = true;
  auto cast = MutterScreenCast::recordWindow(
      bus_, shellWindowId_,
      [relay = relay_](const std::string& description) {
        relay->streamDidStopWithError(description);
      });
  if (!cast) return PlatformResult<Done>::failure(cast.error());
  cast_ = std::move(cast.value());

  ShellWindowList& windows = windows_;
  const uint32_t number = windowNumber_;
  auto frames = std::make_unique<PipeWireWindowStream>(
      cast_->pipeWireNode(), /*remoteFd=*/-1, configuration_,
      [&windows, number](const CropRect& delivered, int, int) {
        const auto window = windows.place(number);
        return window ? frameWithinCast(delivered, *window) : delivered;
      });
  if (auto added = frames->addStreamOutput(relay_); !added) {
    cast_.reset();
    return added;
  }
  if (auto started = frames->startCapture(); !started) {
    cast_.reset();
    return started;
  }
  frames_ = std::move(frames);
  return PlatformResult<Done>::success({});
}

void GnomeWindowStream::stopCapture() {
  relay_->detach();
  if (frames_) frames_->stopCapture();
  cast_.reset();  // asks the shell to stop the cast, without waiting
}

}  // namespace sightline

#include "sightline/platform/pipewire/cast_window_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "sightline/platform/image_layout.hpp"

namespace sightline {

// Passes the frames of the PipeWire stream on to the receiver, and the first ending, whether the
// stream or the cast reports it. After `detach` nothing is passed on.
class CastWindowStream::Relay : public StreamOutput {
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

CastWindowStream::CastWindowStream(CastStarter startCast, const StreamConfiguration& configuration,
                                   PipeWireWindowStream::CropAdjuster adjustCrop)
    : startCast_(std::move(startCast)),
      configuration_(configuration),
      adjustCrop_(std::move(adjustCrop)),
      relay_(std::make_shared<Relay>()) {}

CastWindowStream::~CastWindowStream() {
  relay_->detach();
  frames_.reset();
  cast_.reset();
}

PlatformResult<Done> CastWindowStream::addStreamOutput(std::shared_ptr<StreamOutput> output) {
  relay_->setOutput(std::move(output));
  return PlatformResult<Done>::success({});
}

PlatformResult<Done> CastWindowStream::startCapture() {
  if (started_) return PlatformResult<Done>::failure("the stream has already been started");
  started_ = true;
  auto cast = startCast_([relay = relay_](const std::string& description) {
    relay->streamDidStopWithError(description);
  });
  if (!cast) return PlatformResult<Done>::failure(cast.error());
  cast_ = std::move(cast.value());

  auto frames = std::make_unique<PipeWireWindowStream>(cast_->pipeWireNode(), /*remoteFd=*/-1,
                                                       configuration_, adjustCrop_);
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

void CastWindowStream::stopCapture() {
  relay_->detach();
  if (frames_) frames_->stopCapture();
  cast_.reset();  // asks the compositor to stop the cast, without waiting
}

namespace {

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

  PlatformResult<Image> wait(std::chrono::milliseconds budget, const std::string& source) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, budget, [&] { return done_; })) {
      return PlatformResult<Image>::failure(source + " sent no frame");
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

PlatformResult<Image> stillImageFromStream(ScreenCapture& capture, const WindowInfo& window,
                                           const StreamConfiguration& configuration,
                                           std::chrono::milliseconds budget,
                                           const std::string& source) {
  StreamConfiguration still = configuration;
  if (still.width <= 0) still.width = truncateToInt64(window.frame.absWidth());
  if (still.height <= 0) still.height = truncateToInt64(window.frame.absHeight());
  auto made = capture.makeWindowStream(window, still);
  if (!made) return PlatformResult<Image>::failure(made.error());
  WindowStream& stream = *made.value();
  auto frame = std::make_shared<FirstFrame>();
  stream.addStreamOutput(frame);
  if (auto started = stream.startCapture(); !started) {
    return PlatformResult<Image>::failure(started.error());
  }
  auto image = frame->wait(budget, source);
  stream.stopCapture();
  return image;
}

}  // namespace sightline

#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sightline/platform/screen_capture.hpp"

namespace fakes {

using sightline::Done;
using sightline::PlatformResult;

// A window stream whose outcomes a test scripts and whose frames a test delivers by hand.
class FakeWindowStream : public sightline::WindowStream {
 public:
  struct Script {
    std::optional<std::string> addOutputError;  // fail addStreamOutput with this description
    std::optional<std::string> startError;      // fail startCapture with this description
    std::function<void()> duringStart;          // runs inside startCapture, before it returns
    std::function<void()> duringStop;           // runs inside stopCapture
  };

  explicit FakeWindowStream(Script script) : script_(std::move(script)) {}

  PlatformResult<Done> addStreamOutput(std::shared_ptr<sightline::StreamOutput> output) override {
    if (script_.addOutputError) return PlatformResult<Done>::failure(*script_.addOutputError);
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
    return PlatformResult<Done>::success({});
  }

  PlatformResult<Done> startCapture() override {
    if (script_.duringStart) script_.duringStart();
    if (script_.startError) return PlatformResult<Done>::failure(*script_.startError);
    started = true;
    return PlatformResult<Done>::success({});
  }

  void stopCapture() override {
    if (script_.duringStop) script_.duringStop();
    std::lock_guard lock(mutex_);
    stopped = true;
    output_.reset();
  }

  // Delivers one frame to the output as the stream's thread would; false once stopped.
  bool deliver(const sightline::FrameView& frame) {
    std::shared_ptr<sightline::StreamOutput> output;
    {
      std::lock_guard lock(mutex_);
      output = output_;
    }
    if (!output) return false;
    output->streamDidOutputFrame(frame);
    return true;
  }

  // Reports that the platform stopped the stream with an error.
  void failWith(const std::string& description) {
    std::shared_ptr<sightline::StreamOutput> output;
    {
      std::lock_guard lock(mutex_);
      output = output_;
    }
    if (output) output->streamDidStopWithError(description);
  }

  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};

 private:
  Script script_;
  std::mutex mutex_;
  std::shared_ptr<sightline::StreamOutput> output_;
};

// A window stream that, once started, delivers the same frame over and over on a thread of its
// own until it is stopped, as a platform stream does.
class StreamingFakeWindowStream : public sightline::WindowStream {
 public:
  explicit StreamingFakeWindowStream(sightline::FrameView frame) : frame_(frame) {}
  ~StreamingFakeWindowStream() override {
    stopCapture();
    if (thread_.joinable()) thread_.join();
  }

  PlatformResult<Done> addStreamOutput(std::shared_ptr<sightline::StreamOutput> output) override {
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
    return PlatformResult<Done>::success({});
  }

  PlatformResult<Done> startCapture() override {
    thread_ = std::thread([this] {
      for (;;) {
        // Held across the callback: once stopCapture returns, no callback starts anew.
        std::lock_guard lock(mutex_);
        if (!output_) return;
        output_->streamDidOutputFrame(frame_);
      }
    });
    return PlatformResult<Done>::success({});
  }

  void stopCapture() override {
    std::lock_guard lock(mutex_);
    output_.reset();
  }

 private:
  sightline::FrameView frame_;
  std::mutex mutex_;
  std::shared_ptr<sightline::StreamOutput> output_;
  std::thread thread_;
};

// A scriptable screen-capture port. Each operation calls the function a test installs; the
// defaults answer like a machine with no windows. Calls are counted.
class FakeScreenCapture : public sightline::ScreenCapture {
 public:
  using ListingFn = std::function<PlatformResult<sightline::ShareableContent>(bool onScreenOnly)>;
  using StreamFn = std::function<PlatformResult<std::unique_ptr<sightline::WindowStream>>(
      const sightline::WindowInfo&, const sightline::StreamConfiguration&)>;
  using StillFn = std::function<PlatformResult<sightline::Image>(
      const sightline::WindowInfo&, const sightline::StreamConfiguration&)>;

  ListingFn onShareableContent = [](bool) {
    return PlatformResult<sightline::ShareableContent>::success({});
  };
  StreamFn onMakeWindowStream = [](const sightline::WindowInfo&,
                                   const sightline::StreamConfiguration&) {
    return PlatformResult<std::unique_ptr<sightline::WindowStream>>::success(
        std::make_unique<FakeWindowStream>(FakeWindowStream::Script{}));
  };
  StillFn onCaptureStillImage = [](const sightline::WindowInfo&,
                                   const sightline::StreamConfiguration&) {
    return PlatformResult<sightline::Image>::failure("no image");
  };

  std::atomic<int> listingCalls{0};
  std::atomic<int> allWindowsListingCalls{0};

  PlatformResult<sightline::ShareableContent> shareableContent(bool onScreenWindowsOnly) override {
    ++listingCalls;
    if (!onScreenWindowsOnly) ++allWindowsListingCalls;
    return onShareableContent(onScreenWindowsOnly);
  }

  PlatformResult<std::unique_ptr<sightline::WindowStream>> makeWindowStream(
      const sightline::WindowInfo& window,
      const sightline::StreamConfiguration& configuration) override {
    return onMakeWindowStream(window, configuration);
  }

  PlatformResult<sightline::Image> captureStillImage(
      const sightline::WindowInfo& window,
      const sightline::StreamConfiguration& configuration) override {
    return onCaptureStillImage(window, configuration);
  }
};

// A window as listings report it.
inline sightline::WindowInfo window(uint32_t id, sightline::Rect frame, std::string bundle,
                                    std::optional<std::string> title, bool onScreen = true) {
  sightline::WindowInfo w;
  w.windowID = id;
  w.frame = frame;
  w.isOnScreen = onScreen;
  w.title = std::move(title);
  if (!bundle.empty()) w.owningApplication = sightline::OwningApplication{bundle, bundle};
  return w;
}

}  // namespace fakes

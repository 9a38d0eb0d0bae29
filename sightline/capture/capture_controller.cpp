#include "sightline/capture/capture_controller.hpp"

#include "sightline/capture/shm_ring.hpp"
#include "sightline/event_channel.hpp"
#include "sightline/task_pool.hpp"

namespace sightline {
namespace {

constexpr double kMaxCaptureHeight = 720.0;

StreamConfiguration streamConfiguration(const CaptureSize& size) {
  StreamConfiguration configuration;
  configuration.width = size.width;
  configuration.height = size.height;
  configuration.pixelFormat = kPixelFormatBGRA;
  configuration.minimumFrameIntervalValue = 1;
  configuration.minimumFrameIntervalTimescale = 30;
  configuration.queueDepth = 5;
  configuration.showsCursor = false;
  return configuration;
}

}  // namespace

CaptureSize captureSizeFor(const Rect& windowFrame) {
  const double width = windowFrame.absWidth();
  const double height = windowFrame.absHeight();
  const double q = kMaxCaptureHeight / height;  // a zero height gives +infinity: scale 1
  const double scale = q < 1.0 ? q : 1.0;
  return {truncateToInt64(width * scale), truncateToInt64(height * scale)};
}

CaptureController::CaptureController(ScreenCapture& screenCapture, EventChannel& events,
                                     TaskPool& startTasks)
    : screenCapture_(screenCapture), events_(events), startTasks_(startTasks) {}

CaptureController::~CaptureController() = default;

void CaptureController::start(uint32_t windowId) {
  startTasks_.submit([self = shared_from_this(), windowId] { self->runStartSequence(windowId); });
}

// Every step that stores, starts or reports something first checks under `controlMutex_` that no
// `stop` came in meanwhile; once stopped, the sequence ends without a trace. Holding the mutex
// while emitting keeps an event of this capture from following the stop that ended it (lock
// order: the call state's lock, controlMutex_, the standard-output lock).
void CaptureController::runStartSequence(uint32_t windowId) {
  {
    // A start replaced before its turn came does not even look for its window.
    std::lock_guard control(controlMutex_);
    if (stopped_) return;
  }
  const auto content = screenCapture_.shareableContent(true);
  const WindowInfo* window = nullptr;
  if (content) {
    for (const WindowInfo& candidate : content->windows) {
      if (candidate.windowID == windowId) {
        window = &candidate;
        break;
      }
    }
  }
  if (!window) {
    std::lock_guard control(controlMutex_);
    if (!stopped_) events_.emitError("capture: window " + std::to_string(windowId) + " not found");
    return;
  }

  const CaptureSize size = captureSizeFor(window->frame);
  std::shared_ptr<ShmRing> ring;
  {
    // Created and stored in one step with respect to `stop`: every ring of this process shares
    // one path, so a start that was stopped must not even open the file that the next capture
    // may own by now.
    std::lock_guard control(controlMutex_);
    if (stopped_) return;
    ring = ShmRing::create(size.width, size.height);
    if (!ring) {
      events_.emitError("capture: shm alloc failed");
      return;
    }
    std::lock_guard ringLock(ringMutex_);
    ring_ = ring;
  }

  auto made = screenCapture_.makeWindowStream(*window, streamConfiguration(size));
  if (!made) return failStart(made.error());
  std::unique_ptr<WindowStream> stream = std::move(made.value());
  const auto added = stream->addStreamOutput(shared_from_this());
  if (!added) return failStart(added.error());
  {
    std::lock_guard control(controlMutex_);
    if (stopped_) return;  // `stop` already removed the ring; the stream never started
  }
  const auto started = stream->startCapture();
  if (!started) return failStart(started.error());

  std::unique_lock control(controlMutex_);
  if (stopped_) {
    control.unlock();
    stream->stopCapture();
    return;
  }
  stream_ = std::move(stream);
  events_.emit({{"event", "capture-started"},
                {"windowId", windowId},
                {"shm", ring->path()},
                {"width", size.width},
                {"height", size.height},
                {"slots", ShmRing::slotCount}});
  reportedStarted_ = true;
  if (stoppedBeforeReported_) events_.emitError("capture stopped: " + *stoppedBeforeReported_);
}

void CaptureController::failStart(const std::string& description) {
  std::lock_guard control(controlMutex_);
  if (stopped_) return;  // `stop` has taken and removed the ring
  events_.emitError("capture: start failed " + description);
  std::lock_guard ringLock(ringMutex_);
  if (ring_) ring_->destroy();
  ring_.reset();
}

void CaptureController::stop() {
  std::unique_ptr<WindowStream> stream;
  {
    std::lock_guard control(controlMutex_);
    stopped_ = true;
    stream = std::move(stream_);
  }
  // Outside both locks: the stream may be finishing a frame callback that waits for the ring lock.
  if (stream) stream->stopCapture();
  std::lock_guard ringLock(ringMutex_);
  if (ring_) ring_->destroy();
  ring_.reset();  // unmapped with the last reference, never under a copy
}

void CaptureController::streamDidOutputFrame(const FrameView& frame) {
  std::lock_guard ringLock(ringMutex_);
  // A frame of another size, or with rows shorter than the ring's, would make the copy read or
  // write past its buffers: skip it.
  if (!ring_ || frame.width != ring_->width() || frame.height != ring_->height()) return;
  if (frame.writer) {
    frame.writer->writePixels(ring_->nextSlot(), ring_->stride());
    ring_->publishNextSlot();
  } else if (frame.baseAddress && frame.bytesPerRow >= ring_->stride()) {
    ring_->writeFrame(frame.baseAddress, frame.bytesPerRow);
  }
}

void CaptureController::streamDidStopWithError(const std::string& description) {
  std::lock_guard control(controlMutex_);
  if (stopped_) return;
  // A stream may stop between its start and the report that it started: the host hears of the
  // stop only after it heard of the start.
  if (!reportedStarted_) {
    stoppedBeforeReported_ = description;
    return;
  }
  events_.emitError("capture stopped: " + description);
}

}  // namespace sightline

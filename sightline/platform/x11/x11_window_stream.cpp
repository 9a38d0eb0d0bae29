#include "sightline/platform/x11/x11_window_stream.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include "sightline/platform/x11/x11_capture_support.hpp"
#include "sightline/platform/x11/x11_screen_capture.hpp"
#include "sightline/platform/x11/x11_shm_segment.hpp"
#include "sightline/platform/x11/x11_window_visibility.hpp"

namespace sightline {

using Clock = std::chrono::steady_clock;

namespace {

// A grab in the MIT-SHM segment, written into the receiver's buffer at the configured size:
// scaled (or copied) and made opaque in the same pass.
class GrabWriter : public FramePixelWriter {
 public:
  GrabWriter(BgraScaler& scaler, const uint8_t* pixels, int64_t stride, bool hasAlpha)
      : scaler_(scaler), pixels_(pixels), stride_(stride), hasAlpha_(hasAlpha) {}

  void writePixels(uint8_t* destination, int64_t destinationStride) const override {
    scaler_.scale(pixels_, stride_, destination, destinationStride, hasAlpha_);
  }

 private:
  BgraScaler& scaler_;
  const uint8_t* pixels_;
  int64_t stride_;
  bool hasAlpha_;
};

}  // namespace

// Everything the stream's thread works with. Shared by the stream object and the thread, so the
// thread can finish on its own after the stream object is gone.
class X11WindowStream::Capture {
 public:
  Capture(xcb_window_t window, const StreamConfiguration& configuration)
      : window_(window),
        width_(configuration.width),
        height_(configuration.height),
        interval_(frameInterval(configuration)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~Capture() {
    if (wake_ >= 0) ::close(wake_);
  }

  void setOutput(std::shared_ptr<StreamOutput> output) {
    std::lock_guard lock(deliverMutex_);
    output_ = std::move(output);
  }

  std::optional<std::string> setUp(X11Connector& connector);
  void run();

  // After this returns no callback starts anew: callbacks run holding `deliverMutex_`.
  void requestStop() {
    std::shared_ptr<StreamOutput> released;  // may be the last reference: dropped unlocked
    {
      std::lock_guard lock(deliverMutex_);
      released = std::move(output_);
    }
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) return;  // already woken: the counter is full
  }

 private:
  enum class Outcome { Continue, Stop };
  Outcome handleEvent(const xcb_generic_event_t* event);
  Outcome grabAndDeliver();
  bool stopRequested();
  void stopWithError(const std::string& description);
  // Stops with the reason a request failed: the window is gone, or the server did not answer.
  Outcome stopAfterFailedRequest();
  // Stops a capture of a window that grew too large, giving the window back at once so that the
  // X server drops its off-screen copy of it.
  Outcome stopAsTooLarge(const std::string& description) {
    if (redirected_) {
      xcb_composite_unredirect_window(connection_.get(), window_,
                                      XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_flush(connection_.get());
    }
    stopWithError(description);
    return Outcome::Stop;
  }
  bool windowExists() {
    connection_.startDeadline(kCaptureRequestBudget);
    return windowGeometry(connection_, window_).has_value();
  }
  static bool sameSize(const WindowGeometry& a, const WindowGeometry& b) {
    return a.width == b.width && a.height == b.height && a.border == b.border;
  }
  void forgetPixmap() {
    if (pixmap_) xcb_free_pixmap(connection_.get(), *pixmap_);
    pixmap_.reset();
  }
  // From now on grabs come from the window's off-screen pixmap, once its client has had a moment
  // to repaint what was covered.
  void grabFromPixmap() {
    redirectWindow(connection_.get(), window_);
    redirected_ = true;
    const auto now = Clock::now();
    quietUntil_ = now + kRepaintQuiet;
    repaintLimit_ = now + kRepaintLimit;
    changed_ = true;
  }
  // The earliest time the next grab may be taken.
  Clock::time_point grabAllowedAt() const {
    if (!repaintLimit_) return nextFrame_;
    return std::max(nextFrame_, std::min(quietUntil_, *repaintLimit_));
  }

  // The configured minimum time between frames; zero for none.
  static Clock::duration frameInterval(const StreamConfiguration& configuration) {
    if (configuration.minimumFrameIntervalValue <= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(configuration.minimumFrameIntervalValue) /
        configuration.minimumFrameIntervalTimescale));
  }

  const xcb_window_t window_;
  const int64_t width_;
  const int64_t height_;
  const Clock::duration interval_;
  const int wake_;

  XcbDeadlineConnection connection_;
  uint8_t damageEvents_ = 0;
  uint32_t damage_ = 0;
  std::unique_ptr<X11ShmSegment> segment_;
  std::optional<xcb_pixmap_t> pixmap_;  // named for the window at its current size
  // The window's size and border as the server last reported them (at set-up, then in every
  // ConfigureNotify), and those of the last grab's source (the pixmap named for it, or the window
  // itself): no frame asks the server again, and a window that only moves is not grabbed again.
  WindowGeometry windowGeometry_;
  WindowGeometry grabbedGeometry_;

  // Where grabs come from. While all of the window shows on the screen and nothing covers it, the
  // window itself: the X server then copies nothing but the grab. Otherwise its off-screen pixmap
  // (Composite redirection), which keeps all of it whatever covers it but costs the server a copy
  // to the screen whenever the window draws. A redirected window's visibility no longer tells
  // what the screen shows, so a stream that moved to the pixmap stays there.
  bool redirected_ = false;
  // Just after redirection the pixmap holds, where the window was covered, the pixels of the
  // windows over it, until the window's client repaints those parts. Until it has drawn nothing
  // for `kRepaintQuiet`, within `kRepaintLimit`, no grab is taken.
  std::optional<Clock::time_point> repaintLimit_;
  Clock::time_point quietUntil_;
  std::optional<BgraScaler> scaler_;  // from the pixmap's size to the configured one

  bool viewable_ = true;
  bool changed_ = true;  // the first frame is grabbed at once
  Clock::time_point scheduleStart_;
  Clock::time_point nextFrame_;

  std::mutex deliverMutex_;
  std::shared_ptr<StreamOutput> output_;
};

std::optional<std::string> X11WindowStream::Capture::setUp(X11Connector& connector) {
  if (wake_ < 0) return "cannot make the stream's wake-up descriptor";
  auto connected = connectForCapture(connector);
  if (!connected) return connected.error();
  connection_ = std::move(connected.value());
  xcb_connection_t* connection = connection_.get();
  const std::string noAnswer = "the X server does not answer";
  const auto damageEvents = damageFirstEvent(connection_);
  if (connection_.lost()) return noAnswer;
  if (!damageEvents) return "the X server lacks the Damage extension";
  damageEvents_ = *damageEvents;
  if (!X11ShmSegment::available(connection_)) {
    return connection_.lost() ? noAnswer : "the X server lacks the MIT-SHM extension";
  }
  segment_ = std::make_unique<X11ShmSegment>(connection_);

  const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_VISIBILITY_CHANGE;
  if (!connection_.check(
          xcb_change_window_attributes_checked(connection, window_, XCB_CW_EVENT_MASK, &events))) {
    return connection_.lost() ? noAnswer : describeWindow(window_) + " does not exist";
  }
  // Read after the events were asked for: every later change comes as a ConfigureNotify.
  const auto geometry = windowGeometry(connection_, window_);
  if (!geometry) {
    return connection_.lost() ? noAnswer : describeWindow(window_) + " does not exist";
  }
  if (auto refusal = tooLargeToCapture(window_, *geometry)) return refusal;
  windowGeometry_ = *geometry;
  damage_ = watchDamage(connection, window_);
  scheduleStart_ = nextFrame_ = Clock::now();
  // Asked after visibility changes were selected: any later covering comes as an event.
  if (!windowFullyVisible(connection_, window_)) {
    if (connection_.lost()) return noAnswer;
    grabFromPixmap();
  }
  xcb_flush(connection);
  return std::nullopt;
}

bool X11WindowStream::Capture::stopRequested() {
  std::lock_guard lock(deliverMutex_);
  return !output_;
}

X11WindowStream::Capture::Outcome X11WindowStream::Capture::stopAfterFailedRequest() {
  if (xcb_connection_has_error(connection_.get())) {
    stopWithError("lost the connection to the X server");
  } else if (connection_.lost()) {
    stopWithError("the X server does not answer");
  } else {
    stopWithError(describeWindow(window_) + " was destroyed");
  }
  return Outcome::Stop;
}

void X11WindowStream::Capture::stopWithError(const std::string& description) {
  std::shared_ptr<StreamOutput> released;  // may be the last reference: dropped unlocked
  std::lock_guard lock(deliverMutex_);
  if (!output_) return;
  released = std::move(output_);
  released->streamDidStopWithError(description);
}

X11WindowStream::Capture::Outcome X11WindowStream::Capture::handleEvent(
    const xcb_generic_event_t* event) {
  const uint8_t type = event->response_type & 0x7f;
  if (isDamageNotify(event, damageEvents_)) {
    changed_ = true;
    if (repaintLimit_) {
      xcb_damage_subtract(connection_.get(), damage_, XCB_NONE, XCB_NONE);
      quietUntil_ = Clock::now() + kRepaintQuiet;
    }
  } else if (type == XCB_VISIBILITY_NOTIFY) {
    const auto* visibility = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
    if (visibility->window == window_ && visibility->state != XCB_VISIBILITY_UNOBSCURED &&
        !redirected_) {
      grabFromPixmap();
    }
  } else if (type == XCB_CONFIGURE_NOTIFY) {
    const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
    if (configure->window == window_) {
      windowGeometry_.width = configure->width;
      windowGeometry_.height = configure->height;
      windowGeometry_.border = configure->border_width;
      if (const auto refusal = tooLargeToCapture(window_, windowGeometry_)) {
        return stopAsTooLarge(*refusal);
      }
      if (!sameSize(windowGeometry_, grabbedGeometry_)) {
        forgetPixmap();
        changed_ = true;
      }
    }
  } else if (type == XCB_MAP_NOTIFY) {
    viewable_ = true;
    forgetPixmap();
    changed_ = true;
  } else if (type == XCB_UNMAP_NOTIFY) {
    viewable_ = false;
    forgetPixmap();
  } else if (type == XCB_DESTROY_NOTIFY) {
    stopWithError(describeWindow(window_) + " was destroyed");
    return Outcome::Stop;
  } else if (type == 0 && !windowExists()) {
    return stopAfterFailedRequest();
  }
  return Outcome::Continue;
}

X11WindowStream::Capture::Outcome X11WindowStream::Capture::grabAndDeliver() {
  xcb_connection_t* connection = connection_.get();
  connection_.startDeadline(kCaptureRequestBudget);
  // Changes from here on raise a new DamageNotify.
  xcb_damage_subtract(connection, damage_, XCB_NONE, XCB_NONE);
  changed_ = false;
  repaintLimit_.reset();
  xcb_drawable_t drawable = window_;
  int16_t offset = 0;  // a window's own coordinates start inside its border, a pixmap's outside
  if (!redirected_) {
    grabbedGeometry_ = windowGeometry_;
  } else {
    if (!pixmap_) {
      pixmap_ = nameWindowPixmap(connection_, window_);
      if (connection_.lost()) return stopAfterFailedRequest();
      if (!pixmap_) {
        viewable_ = false;  // unmapped meanwhile; a MapNotify brings it back
        return Outcome::Continue;
      }
      grabbedGeometry_ = windowGeometry_;
    }
    drawable = *pixmap_;
    offset = static_cast<int16_t>(grabbedGeometry_.border);
  }
  const WindowGeometry grab = grabbedGeometry_;
  if (!segment_->reserve(static_cast<size_t>(int64_t{grab.width} * 4 * grab.height))) {
    if (connection_.lost()) return stopAfterFailedRequest();
    stopWithError("cannot attach an MIT-SHM segment to the X server");
    return Outcome::Stop;
  }
  const auto grabbed = connection_.reply<xcb_shm_get_image_reply_t>(
      xcb_shm_get_image(connection, drawable, offset, offset, static_cast<uint16_t>(grab.width),
                        static_cast<uint16_t>(grab.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        segment_->id(), 0)
          .sequence);
  if (connection_.lost()) return stopAfterFailedRequest();
  if (!grabbed) {
    if (redirected_) {
      // The window was resized (or unmapped) after the pixmap was named: its events follow.
      forgetPixmap();
    } else {
      // Resized, unmapped or moved partly off the screen just now: the pixmap has all of it.
      grabFromPixmap();
    }
    return Outcome::Continue;
  }
  if (!redirected_) {
    // Events the server sent before this grab's reply are queued by now. A window covered
    // before the grab was taken has other windows' pixels in it: that grab is dropped.
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_queued_event(connection)}) {
      if (handleEvent(event.get()) == Outcome::Stop) return Outcome::Stop;
    }
    if (redirected_) return Outcome::Continue;
  }

  if (!scaler_ || !scaler_->scales(grab.width, grab.height, width_, height_)) {
    scaler_.emplace(grab.width, grab.height, width_, height_);
  }
  const GrabWriter writer(*scaler_, segment_->data(), int64_t{grab.width} * 4, grab.depth == 32);
  FrameView frame;
  frame.writer = &writer;
  frame.width = width_;
  frame.height = height_;
  frame.pixelFormat = kPixelFormatBGRA;
  std::lock_guard lock(deliverMutex_);
  if (output_) output_->streamDidOutputFrame(frame);
  return Outcome::Continue;
}

void X11WindowStream::Capture::run() {
  xcb_connection_t* connection = connection_.get();
  for (;;) {
    // Poll only with xcb's own queue empty: a reply read earlier may have queued events.
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
      if (handleEvent(event.get()) == Outcome::Stop) return;
    }
    if (xcb_connection_has_error(connection)) {
      stopWithError("lost the connection to the X server");
      return;
    }
    if (stopRequested()) return;

    const auto now = Clock::now();
    if (changed_ && viewable_ && now >= grabAllowedAt()) {
      if (grabAndDeliver() == Outcome::Stop) return;
      // The next slot of the absolute schedule after this grab, so a slow grab never bunches
      // frames together and the rate never drifts. Without a minimum interval every change is
      // grabbed at once.
      if (interval_ > Clock::duration::zero()) {
        const auto slots = (now - scheduleStart_) / interval_ + 1;
        nextFrame_ = scheduleStart_ + slots * interval_;
      }
      continue;
    }
    int timeout = -1;
    if (changed_ && viewable_) {
      timeout = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(grabAllowedAt() - now).count());
    }
    xcb_flush(connection);
    pollfd descriptors[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0},
                             {wake_, POLLIN, 0}};
    ::poll(descriptors, 2, timeout);
  }
}

X11WindowStream::X11WindowStream(X11Connector& connector, xcb_window_t window,
                                 const StreamConfiguration& configuration)
    : connector_(connector), capture_(std::make_shared<Capture>(window, configuration)) {}

X11WindowStream::~X11WindowStream() { capture_->requestStop(); }

PlatformResult<Done> X11WindowStream::addStreamOutput(std::shared_ptr<StreamOutput> output) {
  capture_->setOutput(std::move(output));
  return PlatformResult<Done>::success({});
}

PlatformResult<Done> X11WindowStream::startCapture() {
  if (started_) return PlatformResult<Done>::failure("the stream has already been started");
  started_ = true;
  if (const auto error = capture_->setUp(connector_)) return PlatformResult<Done>::failure(*error);
  // The thread keeps the capture alive and ends by itself once stopped: stopping never waits.
  std::thread([capture = capture_] { capture->run(); }).detach();
  return PlatformResult<Done>::success({});
}

void X11WindowStream::stopCapture() { capture_->requestStop(); }

PlatformResult<std::unique_ptr<WindowStream>> X11ScreenCapture::makeWindowStream(
    const WindowInfo& window, const StreamConfiguration& configuration) {
  using Result = PlatformResult<std::unique_ptr<WindowStream>>;
  if (!isDeliverable(configuration)) return Result::failure("unsupported stream configuration");
  return Result::success(
      std::make_unique<X11WindowStream>(connector_, window.windowID, configuration));
}

}  // namespace sightline

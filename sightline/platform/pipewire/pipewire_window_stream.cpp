#include "sightline/platform/pipewire/pipewire_window_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "sightline/platform/bgra_scaler.hpp"
#include "sightline/platform/pipewire/pipewire_buffer_frame.hpp"
#include "sightline/platform/pipewire/pipewire_library.hpp"
#include "sightline/platform/pipewire/pipewire_stream_params.hpp"

namespace sightline {

using Clock = std::chrono::steady_clock;

namespace {

// The largest side of a picture taken (as offered in the stream's formats).
constexpr uint32_t kMaxPictureSide = 16384;

// A frame's cut in the mapped buffer, written into the receiver's buffer at the configured size:
// scaled (or copied) and, for BGRx, made opaque in the same pass.
class BufferWriter : public FramePixelWriter {
 public:
  BufferWriter(BgraScaler& scaler, const BufferFrame& frame) : scaler_(scaler), frame_(frame) {}

  void writePixels(uint8_t* destination, int64_t destinationStride) const override {
    scaler_.scale(frame_.pixels, frame_.stride, destination, destinationStride, frame_.hasAlpha);
  }

 private:
  BgraScaler& scaler_;
  const BufferFrame& frame_;
};

std::string secondsText(std::chrono::milliseconds duration) {
  const auto tenths = (duration.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

}  // namespace

// Everything the PipeWire thread works with. Its callbacks run on that thread with the thread
// loop's lock held; the fields under "shared" are guarded by `mutex_`, which is also held across
// every callback to the output, so that once `requestStop` has taken the output no callback
// starts anew. Lock order: the loop's lock, then `mutex_`. The mutex is recursive so that an
// output may stop the stream from inside a callback.
class PipeWireWindowStream::Capture {
 public:
  Capture(uint32_t nodeId, int remoteFd, const StreamConfiguration& configuration,
          CropAdjuster adjustCrop, std::chrono::milliseconds startTimeout)
      : nodeId_(nodeId),
        remoteFd_(remoteFd >= 0 ? ::fcntl(remoteFd, F_DUPFD_CLOEXEC, 0) : -1),
        remoteFdError_(remoteFd >= 0 && remoteFd_ < 0 ? errno : 0),
        remoteFdGiven_(remoteFd >= 0),
        configuration_(configuration),
        adjustCrop_(std::move(adjustCrop)),
        startTimeout_(startTimeout),
        interval_(frameInterval(configuration)) {}

  // Never on the PipeWire thread (the loop's thread cannot join itself).
  ~Capture() {
    tearDown();
    if (remoteFd_ >= 0) ::close(remoteFd_);
  }

  bool onOwnThread() const { return loop_ && pw_thread_loop_in_thread(loop_); }

  void setOutput(std::shared_ptr<StreamOutput> output) {
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
  }

  PlatformResult<Done> start();

  // After this returns no callback starts anew. Does not wait for PipeWire.
  void requestStop() {
    std::shared_ptr<StreamOutput> released;  // may be the last reference: dropped unlocked
    {
      std::lock_guard lock(mutex_);
      released = std::move(output_);
      stopRequested_ = true;
      if (phase_ == Phase::Starting) startError_ = "the capture was stopped while it started";
      if (phase_ != Phase::Idle) phase_ = Phase::Ended;
      changed_.notify_all();
      // The stream is disconnected on the loop's thread, between two of its callbacks.
      signalStop();
    }
  }

 private:
  enum class Phase { Idle, Starting, Running, Ended };

  static Clock::duration frameInterval(const StreamConfiguration& configuration) {
    if (configuration.minimumFrameIntervalValue <= 0 ||
        configuration.minimumFrameIntervalTimescale <= 0) {
      return Clock::duration::zero();
    }
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(configuration.minimumFrameIntervalValue) /
        configuration.minimumFrameIntervalTimescale));
  }

  // Callbacks, on the loop's thread.
  static void onCoreDone(void* data, uint32_t id, int seq);
  static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);
  static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type,
                       uint32_t version, const spa_dict* props);
  static void onGlobalRemove(void* data, uint32_t id);
  static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                             const char* error);
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void onRemoveBuffer(void* data, pw_buffer* buffer);
  static void onProcess(void* data);
  static void onTimer(void* data, uint64_t expirations);
  static void onStopEvent(void* data, uint64_t count);

  // Has the loop's thread disconnect the stream; with `mutex_` held.
  void signalStop() {
    if (stopSignalLoop_) pw_loop_signal_event(stopSignalLoop_, stopEvent_);
  }
  void connectStream();
  // Ends the stream with `description`: a start in progress fails with it (after how far it got
  // when the stream itself `failedWhileLinking`), a running stream reports it once; afterwards
  // nothing.
  void end(const std::string& description, bool failedWhileLinking = false);
  void takeFormat(const spa_pod* param);
  void processBuffers();
  void deliver(const BufferFrame& frame, Clock::time_point now);
  void keepBack(pw_buffer* buffer, const BufferFrame& frame, Clock::time_point deliverAt);
  void giveBackHeld();
  void disarmTimer();
  // How far a start that failed got, with `mutex_` held.
  std::string startProgress() const;
  // Destroys every PipeWire object and stops the loop's thread; not on that thread.
  void tearDown();

  const uint32_t nodeId_;
  const int remoteFd_;
  const int remoteFdError_;  // why it could not be duplicated
  const bool remoteFdGiven_;
  const StreamConfiguration configuration_;
  const CropAdjuster adjustCrop_;
  const std::chrono::milliseconds startTimeout_;
  const Clock::duration interval_;

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_source* timer_ = nullptr;
  spa_source* stopEvent_ = nullptr;
  spa_hook coreListener_{};
  spa_hook registryListener_{};
  spa_hook streamListener_{};
  pw_core_events coreEvents_{};
  pw_registry_events registryEvents_{};
  pw_stream_events streamEvents_{};

  // The loop thread's own state.
  int syncSeq_ = -1;
  bool nodeFound_ = false;      // the registry lists the node as a node
  bool nodeIsNoNode_ = false;   // it lists an object of that id that is no node
  std::string nodeSerial_;      // its object.serial, which links target
  std::optional<VideoFormat> format_;
  std::optional<BgraScaler> scaler_;
  std::optional<Clock::time_point> lastDelivery_;
  pw_buffer* held_ = nullptr;  // kept back until the interval allows; its frame below
  BufferFrame heldFrame_;

  // Shared.
  std::recursive_mutex mutex_;
  std::condition_variable_any changed_;
  Phase phase_ = Phase::Idle;
  bool stopRequested_ = false;
  std::string startError_;
  pw_loop* stopSignalLoop_ = nullptr;  // the loop that `stopEvent_` is on, while both exist
  bool answered_ = false;       // the daemon answered the registry's first sync
  bool formatAgreed_ = false;   // a format was agreed with the producer
  std::shared_ptr<StreamOutput> output_;
};

PlatformResult<Done> PipeWireWindowStream::Capture::start() {
  using Result = PlatformResult<Done>;
  if (configuration_.pixelFormat != kPixelFormatBGRA || configuration_.width <= 0 ||
      configuration_.height <= 0 || configuration_.width > kMaxPictureSide ||
      configuration_.height > kMaxPictureSide || configuration_.minimumFrameIntervalValue < 0 ||
      configuration_.minimumFrameIntervalTimescale <= 0) {
    return Result::failure("unsupported stream configuration");
  }
  if (remoteFdGiven_ && remoteFd_ < 0) {
    return Result::failure(std::string("cannot use the PipeWire connection: ") +
                           std::strerror(remoteFdError_));
  }
  {
    std::lock_guard lock(mutex_);
    if (stopRequested_) return Result::failure("the capture was stopped before it started");
  }
  initPipeWire();

  loop_ = pw_thread_loop_new("pipewire-capture", nullptr);
  if (!loop_) return Result::failure("cannot make a PipeWire loop");
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  timer_ = pw_loop_add_timer(loop, &Capture::onTimer, this);
  stopEvent_ = pw_loop_add_event(loop, &Capture::onStopEvent, this);
  context_ = pw_context_new(loop, nullptr, 0);
  if (!timer_ || !stopEvent_ || !context_) {
    tearDown();
    return Result::failure("cannot set up a PipeWire context");
  }
  if (pw_thread_loop_start(loop_) < 0) {
    tearDown();
    return Result::failure("cannot start the PipeWire thread");
  }
  {
    std::lock_guard lock(mutex_);
    stopSignalLoop_ = loop;
  }

  pw_thread_loop_lock(loop_);
  // The connection takes the descriptor it is given: it gets a duplicate of ours.
  const int fd = remoteFdGiven_ ? ::fcntl(remoteFd_, F_DUPFD_CLOEXEC, 0) : -1;
  if (remoteFdGiven_ && fd < 0) {
    const int error = errno;
    pw_thread_loop_unlock(loop_);
    tearDown();
    return Result::failure(std::string("cannot use the PipeWire connection: ") +
                           std::strerror(error));
  }
  core_ = remoteFdGiven_ ? pw_context_connect_fd(context_, fd, nullptr, 0)
                         : pw_context_connect(context_, nullptr, 0);
  if (!core_) {
    const int error = errno;
    pw_thread_loop_unlock(loop_);
    tearDown();
    // libpipewire says "host down" when no socket of a daemon is found.
    return Result::failure(std::string("cannot connect to PipeWire: ") +
                           (error == EHOSTDOWN ? "no PipeWire daemon is running"
                                               : std::strerror(error)));
  }
  coreEvents_.version = PW_VERSION_CORE_EVENTS;
  coreEvents_.done = &Capture::onCoreDone;
  coreEvents_.error = &Capture::onCoreError;
  pw_core_add_listener(core_, &coreListener_, &coreEvents_, this);
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  if (!registry_) {
    pw_thread_loop_unlock(loop_);
    tearDown();
    return Result::failure("cannot list PipeWire's objects");
  }
  registryEvents_.version = PW_VERSION_REGISTRY_EVENTS;
  registryEvents_.global = &Capture::onGlobal;
  registryEvents_.global_remove = &Capture::onGlobalRemove;
  pw_registry_add_listener(registry_, &registryListener_, &registryEvents_, this);
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    stopped = stopRequested_;
    if (!stopped) phase_ = Phase::Starting;
  }
  if (stopped) {  // meanwhile, from another thread
    pw_thread_loop_unlock(loop_);
    tearDown();
    return Result::failure("the capture was stopped while it started");
  }
  // Answered once every object the daemon has has been announced to the registry.
  syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
  pw_thread_loop_unlock(loop_);

  std::unique_lock lock(mutex_);
  const bool settled = changed_.wait_for(lock, startTimeout_,
                                         [this] { return phase_ != Phase::Starting; });
  if (!settled) {
    phase_ = Phase::Ended;
    startError_ = startProgress() + " within " + secondsText(startTimeout_);
  }
  if (phase_ == Phase::Running) return Result::success({});
  const std::string error = startError_;
  lock.unlock();
  tearDown();
  return Result::failure(error);
}

std::string PipeWireWindowStream::Capture::startProgress() const {
  const std::string node = "PipeWire node " + std::to_string(nodeId_);
  if (!answered_) return "PipeWire did not answer";
  if (!formatAgreed_) {
    return node + " was not linked to the capture in a format it takes (BGRx or BGRA)";
  }
  return node + " did not start streaming";
}

void PipeWireWindowStream::Capture::end(const std::string& description,
                                        bool failedWhileLinking) {
  std::shared_ptr<StreamOutput> released;  // may be the last reference: dropped unlocked
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Starting) {
      phase_ = Phase::Ended;
      startError_ = failedWhileLinking ? startProgress() + ": " + description : description;
      changed_.notify_all();
      return;  // the start disconnects everything
    }
    if (phase_ != Phase::Running) return;
    phase_ = Phase::Ended;
    released = std::move(output_);
    if (released) released->streamDidStopWithError(description);
    signalStop();
  }
}

void PipeWireWindowStream::Capture::onCoreDone(void* data, uint32_t id, int seq) {
  auto* self = static_cast<Capture*>(data);
  if (id != PW_ID_CORE || seq != self->syncSeq_ || self->stream_) return;
  {
    std::lock_guard lock(self->mutex_);
    self->answered_ = true;
  }
  const std::string node = "PipeWire node " + std::to_string(self->nodeId_);
  if (self->nodeIsNoNode_) return self->end("PipeWire object " + std::to_string(self->nodeId_) +
                                            " is not a node");
  if (!self->nodeFound_) return self->end(node + " does not exist");
  self->connectStream();
}

void PipeWireWindowStream::Capture::onCoreError(void* data, uint32_t id, int /*seq*/, int res,
                                                const char* message) {
  // Errors of other objects (the stream's own node among them) reach the stream as a state.
  if (id != PW_ID_CORE) return;
  auto* self = static_cast<Capture*>(data);
  if (res == -EPIPE) return self->end("lost the connection to PipeWire");
  self->end(std::string("PipeWire failed: ") + (message ? message : std::strerror(-res)));
}

void PipeWireWindowStream::Capture::onGlobal(void* data, uint32_t id, uint32_t /*permissions*/,
                                             const char* type, uint32_t /*version*/,
                                             const spa_dict* props) {
  auto* self = static_cast<Capture*>(data);
  if (id != self->nodeId_) return;
  if (!type || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) {
    self->nodeIsNoNode_ = true;
    return;
  }
  self->nodeFound_ = true;
  const char* serial = props ? spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL) : nullptr;
  self->nodeSerial_ = serial ? serial : "";
}

void PipeWireWindowStream::Capture::onGlobalRemove(void* data, uint32_t id) {
  auto* self = static_cast<Capture*>(data);
  if (id != self->nodeId_ || !self->nodeFound_) return;
  self->end("PipeWire node " + std::to_string(id) + " was removed");
}

void PipeWireWindowStream::Capture::connectStream() {
  // Linked to the node by the daemon's policy (WirePlumber), and to no other node when it goes
  // away: a stream that fell back to the default video source would show a camera.
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen",
      PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
  if (!nodeSerial_.empty()) pw_properties_set(props, PW_KEY_TARGET_OBJECT, nodeSerial_.c_str());
  stream_ = pw_stream_new(core_, "sightline window capture", props);
  if (!stream_) return end("cannot make a PipeWire stream");
  streamEvents_.version = PW_VERSION_STREAM_EVENTS;
  streamEvents_.state_changed = &Capture::onStateChanged;
  streamEvents_.param_changed = &Capture::onParamChanged;
  streamEvents_.remove_buffer = &Capture::onRemoveBuffer;
  streamEvents_.process = &Capture::onProcess;
  pw_stream_add_listener(stream_, &streamListener_, &streamEvents_, this);

  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  // Asks for no more frames than the configured interval lets through.
  uint32_t rateNumerator = 1000;
  uint32_t rateDenominator = 1;
  if (configuration_.minimumFrameIntervalValue > 0) {
    rateNumerator = static_cast<uint32_t>(configuration_.minimumFrameIntervalTimescale);
    rateDenominator = static_cast<uint32_t>(configuration_.minimumFrameIntervalValue);
  }
  const spa_pod* params[] = {videoFormatParam(builder,
                                              static_cast<uint32_t>(configuration_.width),
                                              static_cast<uint32_t>(configuration_.height),
                                              rateNumerator, rateDenominator)};
  const int connected = pw_stream_connect(
      stream_, PW_DIRECTION_INPUT, nodeId_,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_DONT_RECONNECT),
      params, 1);
  if (connected < 0) {
    end(std::string("cannot connect a PipeWire stream: ") + std::strerror(-connected));
  }
}

void PipeWireWindowStream::Capture::onStateChanged(void* data, pw_stream_state /*old*/,
                                                   pw_stream_state state, const char* error) {
  auto* self = static_cast<Capture*>(data);
  switch (state) {
    case PW_STREAM_STATE_STREAMING: {
      std::lock_guard lock(self->mutex_);
      if (self->phase_ == Phase::Starting) {
        self->phase_ = Phase::Running;
        self->changed_.notify_all();
      }
      break;
    }
    case PW_STREAM_STATE_ERROR:
      self->end(std::string("the PipeWire stream failed: ") + (error ? error : "no reason given"),
                true);
      break;
    case PW_STREAM_STATE_UNCONNECTED:
      // Our own disconnect comes after the stream has ended, and ends nothing more. WirePlumber
      // removes a stream whose link failed.
      self->end("the PipeWire stream was disconnected", true);
      break;
    case PW_STREAM_STATE_CONNECTING:
    case PW_STREAM_STATE_PAUSED:
      // Paused: the producer or its link paused; a producer that goes away takes its node with
      // it, which the registry reports.
      break;
  }
}

void PipeWireWindowStream::Capture::onParamChanged(void* data, uint32_t id,
                                                   const spa_pod* param) {
  auto* self = static_cast<Capture*>(data);
  if (id == SPA_PARAM_Format) self->takeFormat(param);
}

void PipeWireWindowStream::Capture::takeFormat(const spa_pod* param) {
  format_.reset();
  if (!param) return;  // the format was cleared, and the buffers with it
  uint32_t mediaType = 0;
  uint32_t mediaSubtype = 0;
  spa_video_info_raw info{};
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
      mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
      spa_format_video_raw_parse(param, &info) < 0) {
    pw_stream_set_error(stream_, -EINVAL, "unreadable video format");
    return;
  }
  if ((info.format != SPA_VIDEO_FORMAT_BGRx && info.format != SPA_VIDEO_FORMAT_BGRA) ||
      info.size.width == 0 || info.size.height == 0 || info.size.width > kMaxPictureSide ||
      info.size.height > kMaxPictureSide) {
    pw_stream_set_error(stream_, -EINVAL, "unsupported video format");
    return;
  }
  format_ = VideoFormat{info.size.width, info.size.height, info.format == SPA_VIDEO_FORMAT_BGRA};
  {
    std::lock_guard lock(mutex_);
    formatAgreed_ = true;
  }
  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  std::vector<const spa_pod*> params = bufferParams(builder);
  pw_stream_update_params(stream_, params.data(), static_cast<uint32_t>(params.size()));
}

void PipeWireWindowStream::Capture::onRemoveBuffer(void* data, pw_buffer* buffer) {
  auto* self = static_cast<Capture*>(data);
  if (buffer != self->held_) return;
  // Freed with a new format: its picture is gone; the producer sends one in the new format.
  self->held_ = nullptr;
  self->disarmTimer();
}

void PipeWireWindowStream::Capture::onProcess(void* data) {
  static_cast<Capture*>(data)->processBuffers();
}

void PipeWireWindowStream::Capture::processBuffers() {
  // Of the buffers waiting, only the newest one that holds a picture matters.
  pw_buffer* newest = nullptr;
  BufferFrame frame;
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
    std::optional<BufferFrame> read;
    if (format_ && buffer->buffer) read = bufferFrame(*buffer->buffer, *format_, adjustCrop_);
    if (!read) {
      pw_stream_queue_buffer(stream_, buffer);
      continue;
    }
    if (newest) pw_stream_queue_buffer(stream_, newest);
    newest = buffer;
    frame = *read;
  }
  if (!newest) return;
  giveBackHeld();  // a newer picture replaces the one kept back
  const auto now = Clock::now();
  if (lastDelivery_ && now < *lastDelivery_ + interval_) {
    keepBack(newest, frame, *lastDelivery_ + interval_);
    return;
  }
  deliver(frame, now);
  pw_stream_queue_buffer(stream_, newest);
}

void PipeWireWindowStream::Capture::keepBack(pw_buffer* buffer, const BufferFrame& frame,
                                             Clock::time_point deliverAt) {
  held_ = buffer;
  heldFrame_ = frame;
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deliverAt - Clock::now());
  // A zero time would disarm the timer.
  const int64_t nanoseconds = std::max<int64_t>(wait.count(), 1);
  timespec value{static_cast<time_t>(nanoseconds / 1000000000),
                 static_cast<long>(nanoseconds % 1000000000)};
  pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &value, nullptr, false);
}

void PipeWireWindowStream::Capture::giveBackHeld() {
  if (!held_) return;
  pw_stream_queue_buffer(stream_, held_);
  held_ = nullptr;
  disarmTimer();
}

void PipeWireWindowStream::Capture::disarmTimer() {
  timespec zero{0, 0};
  pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &zero, nullptr, false);
}

void PipeWireWindowStream::Capture::onTimer(void* data, uint64_t /*expirations*/) {
  auto* self = static_cast<Capture*>(data);
  if (!self->held_) return;
  self->deliver(self->heldFrame_, Clock::now());
  self->giveBackHeld();
}

void PipeWireWindowStream::Capture::deliver(const BufferFrame& frame, Clock::time_point now) {
  std::shared_ptr<StreamOutput> output;  // declared first: released after the lock
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Running || !output_) return;
  // A callback that stops the stream drops `output_`; this reference keeps the output alive
  // until the callback has returned.
  output = output_;
  lastDelivery_ = now;
  if (!scaler_ || !scaler_->scales(frame.width, frame.height, configuration_.width,
                                   configuration_.height)) {
    scaler_.emplace(frame.width, frame.height, configuration_.width, configuration_.height);
  }
  const BufferWriter writer(*scaler_, frame);
  FrameView view;
  view.writer = &writer;
  view.width = configuration_.width;
  view.height = configuration_.height;
  view.pixelFormat = kPixelFormatBGRA;
  output->streamDidOutputFrame(view);
}

void PipeWireWindowStream::Capture::onStopEvent(void* data, uint64_t /*count*/) {
  auto* self = static_cast<Capture*>(data);
  if (!self->stream_) return;
  self->giveBackHeld();
  // Unlinks the stream and frees its buffers; the producer carries on without it.
  pw_stream_disconnect(self->stream_);
}

void PipeWireWindowStream::Capture::tearDown() {
  if (!loop_) return;
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Idle) phase_ = Phase::Ended;
    stopSignalLoop_ = nullptr;
  }
  pw_thread_loop_lock(loop_);
  held_ = nullptr;  // freed with the stream
  if (stream_) {
    pw_stream_destroy(stream_);  // removes its listener too
    stream_ = nullptr;
  }
  if (registry_) {
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    registry_ = nullptr;
  }
  if (core_) {
    spa_hook_remove(&coreListener_);
    pw_core_disconnect(core_);  // closes the connection's descriptor
    core_ = nullptr;
  }
  pw_thread_loop_unlock(loop_);
  pw_thread_loop_stop(loop_);
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  if (timer_) pw_loop_destroy_source(loop, timer_);
  if (stopEvent_) pw_loop_destroy_source(loop, stopEvent_);
  timer_ = stopEvent_ = nullptr;
  if (context_) pw_context_destroy(context_);
  context_ = nullptr;
  pw_thread_loop_destroy(loop_);
  loop_ = nullptr;
}

PipeWireWindowStream::PipeWireWindowStream(uint32_t nodeId, int remoteFd,
                                           const StreamConfiguration& configuration,
                                           CropAdjuster adjustCrop,
                                           std::chrono::milliseconds startTimeout)
    : capture_(std::make_unique<Capture>(nodeId, remoteFd, configuration, std::move(adjustCrop),
                                         startTimeout)) {}

PipeWireWindowStream::~PipeWireWindowStream() {
  capture_->requestStop();
  if (capture_->onOwnThread()) {
    // The loop's thread cannot join itself: a thread of its own tears the capture down once this
    // callback has returned and the loop lets go of its lock.
    std::thread([capture = std::move(capture_)]() mutable { capture.reset(); }).detach();
  }
}

PlatformResult<Done> PipeWireWindowStream::addStreamOutput(std::shared_ptr<StreamOutput> output) {
  capture_->setOutput(std::move(output));
  return PlatformResult<Done>::success({});
}

PlatformResult<Done> PipeWireWindowStream::startCapture() {
  if (started_) return PlatformResult<Done>::failure("the stream has already been started");
  started_ = true;
  return capture_->start();
}

void PipeWireWindowStream::stopCapture() { capture_->requestStop(); }

}  // namespace sightline

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sightline/platform/pipewire/pipewire_window_stream.hpp"
#include "sightline/platform/screen_capture.hpp"

namespace sightline {

// A compositor's cast of one window, whose frames PipeWire carries from `pipeWireNode()` on the
// user's PipeWire daemon. Dropping it asks the compositor to stop the cast, without waiting.
class WindowCast {
 public:
  virtual ~WindowCast() = default;
  virtual uint32_t pipeWireNode() const = 0;
};

// Called at most once, on a thread of the compositor connection's, when a cast ends without
// being stopped: the window closed, or the compositor went away.
using CastEndHandler = std::function<void(const std::string& description)>;

// Asks the compositor for a cast of the window and waits until its node exists.
using CastStarter =
    std::function<PlatformResult<std::unique_ptr<WindowCast>>(CastEndHandler onEnd)>;

// A stream of one window from a compositor's cast: the cast is asked for at `startCapture`, its
// frames come over PipeWire, are cut by the crop adjuster and scaled straight into the
// receiver's buffer. The cast or the PipeWire stream ending stops the stream with that reason,
// once.
class CastWindowStream : public WindowStream {
 public:
  CastWindowStream(CastStarter startCast, const StreamConfiguration& configuration,
                   PipeWireWindowStream::CropAdjuster adjustCrop = {});
  ~CastWindowStream() override;

  PlatformResult<Done> addStreamOutput(std::shared_ptr<StreamOutput> output) override;
  PlatformResult<Done> startCapture() override;
  void stopCapture() override;

  class Relay;

 private:
  CastStarter startCast_;
  const StreamConfiguration configuration_;
  PipeWireWindowStream::CropAdjuster adjustCrop_;
  std::shared_ptr<Relay> relay_;
  std::unique_ptr<WindowCast> cast_;
  std::unique_ptr<WindowStream> frames_;
  bool started_ = false;
};

// One image of `window` from a stream that `capture` makes of it: its first frame, at the
// configured size (the window's own size where none is configured). Fails with the stream's
// reason, or after `budget` without a frame, saying that `source` sent none.
PlatformResult<Image> stillImageFromStream(ScreenCapture& capture, const WindowInfo& window,
                                           const StreamConfiguration& configuration,
                                           std::chrono::milliseconds budget,
                                           const std::string& source);

}  // namespace sightline

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "sightline/platform/pipewire/pipewire_frame_region.hpp"
#include "sightline/platform/screen_capture.hpp"

namespace sightline {

// A stream of one window's frames that a Wayland compositor sends as a PipeWire video stream
// (node `nodeId` on a PipeWire daemon): GNOME's Mutter sends the whole monitor-sized buffer with
// the window at its top left and marks the window's rectangle with a VideoCrop region; KWin sends
// the window alone.
//
// The stream takes BGRx and BGRA buffers in shared memory (MemFd or MemPtr), cuts out the
// rectangle the crop adjuster chooses and scales it straight into the receiver's buffer at the
// configured size, BGRx made opaque on the way. Empty buffers (cursor-only updates) and buffers
// flagged corrupted are skipped; sizes, strides and crops from the producer are checked against
// the mapped memory, so nothing is read outside it. At most one frame is delivered per minimum
// frame interval: a frame that comes too early is kept (its buffer held back from the producer)
// and delivered once the interval allows, replaced by any newer one meanwhile, so the newest
// picture is delivered even when the window then stops changing.
//
// Each stream runs a PipeWire thread loop of its own and delivers frames and its stop on it, one
// at a time. The daemon going away, the node being removed or the stream failing end a running
// stream with exactly one `streamDidStopWithError` and no frame after it.
class PipeWireWindowStream : public WindowStream {
 public:
  // Turns the rectangle the producer marks (its VideoCrop region, or the whole buffer when it
  // marks none) into the rectangle to cut out of a `bufferWidth` × `bufferHeight` buffer. Called
  // on the stream's thread for every frame. Whatever it returns is clipped to the buffer; an
  // empty rectangle drops the frame.
  using CropAdjuster =
      std::function<CropRect(const CropRect& delivered, int bufferWidth, int bufferHeight)>;

  // How long `startCapture` waits, by default, for the stream to start streaming.
  static constexpr std::chrono::milliseconds kDefaultStartTimeout{5000};

  // `remoteFd` is a connection to a PipeWire daemon (such as the screencast portal hands out),
  // or -1 for the user's default daemon (GNOME's ScreenCast nodes are on that one). The stream
  // works on its own duplicate of it: the caller keeps `remoteFd` and may close it at once.
  // Without `adjustCrop` the producer's rectangle is taken as it is.
  PipeWireWindowStream(uint32_t nodeId, int remoteFd, const StreamConfiguration& configuration,
                       CropAdjuster adjustCrop = {},
                       std::chrono::milliseconds startTimeout = kDefaultStartTimeout);
  // Tears everything down: the stream's thread is joined and its descriptors closed. Called
  // from the stream's own thread (inside one of its callbacks), it leaves the teardown to a
  // thread of its own, which finishes once the callback has returned.
  ~PipeWireWindowStream() override;
  PipeWireWindowStream(const PipeWireWindowStream&) = delete;
  PipeWireWindowStream& operator=(const PipeWireWindowStream&) = delete;

  PlatformResult<Done> addStreamOutput(std::shared_ptr<StreamOutput> output) override;
  // Connects to the daemon and waits, at most the start timeout, until the node streams to us:
  // a daemon that cannot be reached, a node that does not exist, a format or a link that never
  // comes fail with a description. A stream starts once; a failed start leaves nothing running.
  PlatformResult<Done> startCapture() override;
  // Does not wait for the producer; after it returns no callback starts anew. Also allowed
  // inside a callback of this stream.
  void stopCapture() override;

  class Capture;

 private:
  std::unique_ptr<Capture> capture_;
  bool started_ = false;
};

}  // namespace sightline

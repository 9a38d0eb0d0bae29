#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sightline/platform/geometry.hpp"
#include "sightline/platform/platform_result.hpp"

namespace sightline {

// The screen-capture port: what the core relies on of the platform's window listings, window
// streams and still images. Every call is synchronous; an adapter that wraps a callback API waits
// inside. Failures carry the platform's description.

struct OwningApplication {
  std::optional<std::string> applicationName;   // a readable name
  std::optional<std::string> bundleIdentifier;  // the app id the call-app table is keyed on
};

struct WindowInfo {
  uint32_t windowID = 0;  // stable while the window exists
  Rect frame;             // screen points, same space as display frames
  bool isOnScreen = false;
  std::optional<std::string> title;
  std::optional<OwningApplication> owningApplication;
};

struct DisplayInfo {
  uint32_t displayID = 0;  // non-zero, stable while the display exists
  Rect frame;
};

// A listing: windows front to back (the order callers break ties by) and the displays.
struct ShareableContent {
  std::vector<WindowInfo> windows;
  std::vector<DisplayInfo> displays;
};

constexpr uint32_t kPixelFormatBGRA = 0x42475241;  // 'BGRA': blue, green, red, alpha bytes

struct StreamConfiguration {
  int64_t width = 0;   // every frame arrives at exactly this size
  int64_t height = 0;
  uint32_t pixelFormat = kPixelFormatBGRA;
  int32_t minimumFrameIntervalValue = 1;  // minimum frame interval as value/timescale seconds
  int32_t minimumFrameIntervalTimescale = 30;
  int32_t queueDepth = 5;
  bool showsCursor = false;
};

// Whether a stream can deliver frames as configured: BGRA at a positive size, with a minimum
// frame interval that is zero or positive.
inline bool isDeliverable(const StreamConfiguration& configuration) {
  return configuration.pixelFormat == kPixelFormatBGRA && configuration.width > 0 &&
         configuration.height > 0 && configuration.minimumFrameIntervalValue >= 0 &&
         configuration.minimumFrameIntervalTimescale > 0;
}

// Produces a frame's pixels in a buffer the receiver chooses. A platform whose grab still has to
// be scaled or converted to the configured format writes the result straight into the
// receiver's buffer (a ring slot), so every frame is written once.
class FramePixelWriter {
 public:
  // Fills `destination` with the frame: `height` rows of `width` BGRA pixels, rows
  // `destinationStride` bytes apart.
  virtual void writePixels(uint8_t* destination, int64_t destinationStride) const = 0;

 protected:
  ~FramePixelWriter() = default;
};

// One delivered frame of `width` × `height` pixels: either pixels as they stand (`baseAddress`,
// `bytesPerRow`), or a `writer` that produces them where the receiver wants them. Either stays
// valid only during the callback that receives it.
struct FrameView {
  const uint8_t* baseAddress = nullptr;  // first byte of the first row, or null
  int64_t bytesPerRow = 0;
  const FramePixelWriter* writer = nullptr;
  int64_t width = 0;
  int64_t height = 0;
  uint32_t pixelFormat = kPixelFormatBGRA;
};

// Receives what a stream delivers. Frames come one at a time on the stream's own thread.
class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  virtual void streamDidOutputFrame(const FrameView& frame) = 0;
  virtual void streamDidStopWithError(const std::string& description) = 0;
};

// A one-window stream. `addStreamOutput` and `startCapture` may fail; `stopCapture` asks the
// stream to stop and does not wait for it, and after it returns no callback starts anew.
class WindowStream {
 public:
  virtual ~WindowStream() = default;
  virtual PlatformResult<Done> addStreamOutput(std::shared_ptr<StreamOutput> output) = 0;
  virtual PlatformResult<Done> startCapture() = 0;
  virtual void stopCapture() = 0;
};

// An owned BGRA image, rows top to bottom.
struct Image {
  int64_t width = 0;
  int64_t height = 0;
  int64_t bytesPerRow = 0;
  std::vector<uint8_t> pixels;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // The windows (all of them, or only those on screen) and the displays.
  virtual PlatformResult<ShareableContent> shareableContent(bool onScreenWindowsOnly) = 0;

  // A stream of the given window alone, configured as asked.
  virtual PlatformResult<std::unique_ptr<WindowStream>> makeWindowStream(
      const WindowInfo& window, const StreamConfiguration& configuration) = 0;

  // One image of the given window alone at the configured size.
  virtual PlatformResult<Image> captureStillImage(const WindowInfo& window,
                                                  const StreamConfiguration& configuration) = 0;
};

}  // namespace sightline

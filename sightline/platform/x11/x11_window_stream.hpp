#pragma once

#include <memory>

#include <xcb/xcb.h>

#include "sightline/platform/screen_capture.hpp"

namespace sightline {

class X11Connector;

// A stream of one X window's frames. The window is redirected with Composite, so a covered window
// is still captured whole, and its pixmap is grabbed through MIT-SHM into one persistent segment
// each time XDamage reports a change, at most at the configured rate on an absolute schedule. An
// unchanged window costs nothing. Frames are scaled to the configured size (bilinear) and handed
// over one at a time on the stream's own thread, on its own connection to the X server.
class X11WindowStream : public WindowStream {
 public:
  X11WindowStream(X11Connector& connector, xcb_window_t window,
                  const StreamConfiguration& configuration);
  ~X11WindowStream() override;

  PlatformResult<Done> addStreamOutput(std::shared_ptr<StreamOutput> output) override;
  // Sets the capture up and starts its thread; a stream starts once.
  PlatformResult<Done> startCapture() override;
  void stopCapture() override;

  class Capture;

 private:
  X11Connector& connector_;
  bool started_ = false;
  std::shared_ptr<Capture> capture_;
};

}  // namespace sightline

#pragma once

#include <memory>

#include <xcb/xcb.h>

#include "sightline/platform/screen_capture.hpp"

namespace sightline {

class X11Connector;

// A stream of one X window's frames. The window is redirected with Composite, so a covered window
// is still captured whole, and its pixmap is grabbed through MIT-SHM into one persistent segment
// each time XDamage reports a change, at most at the configured rate on an absolute schedule. An
// unchanged window costs nothing. The window's size comes from its ConfigureNotify events, not
// from a request per frame. Each frame is handed over one at a time, on the stream's own thread
// (with its own connection to the X server), as a writer that scales the grab to the configured
// size straight into the receiver's buffer.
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

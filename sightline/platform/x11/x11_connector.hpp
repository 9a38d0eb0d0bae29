#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <xcb/xcb.h>

namespace sightline {

// Makes connections to one X server, each within a time budget.
//
// xcb_connect waits for the server's set-up reply without a limit, so a server that accepts the
// connection but does not answer (a stopped one) would hold the caller for ever. The connect runs
// on a thread of its own and the caller waits only its budget; a thread left waiting disconnects
// by itself whenever the server answers. While such an attempt is outstanding, further attempts
// fail at once rather than leave a thread each behind.
class X11Connector {
 public:
  // The server of the display name (":1"), or the one $DISPLAY names when it is empty.
  explicit X11Connector(std::string displayName) : displayName_(std::move(displayName)) {}
  X11Connector(const X11Connector&) = delete;
  X11Connector& operator=(const X11Connector&) = delete;

  // A connection without error and the number of its default screen, or null.
  xcb_connection_t* connect(std::chrono::milliseconds budget, int* screenNumber);

 private:
  struct Attempt;

  const std::string displayName_;
  std::mutex mutex_;
  std::shared_ptr<Attempt> outstanding_;  // an attempt that missed its budget
};

}  // namespace sightline

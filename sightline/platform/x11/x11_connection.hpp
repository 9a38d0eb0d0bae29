#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

#include "sightline/platform/x11/x11_atoms.hpp"

namespace sightline {

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
// A reply that xcb allocated.
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// One connection to the X server that $DISPLAY names, made on first use and made anew after the
// server went away. xcb reports failures as values and prints nothing.
//
// Replies are read through `reply`, which never waits past the deadline set by `startDeadline`:
// a server that stops answering fails the listing instead of hanging the caller. Not thread-safe;
// one user at a time.
class X11Connection {
 public:
  X11Connection() = default;
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // True with a usable connection: the current one, or a new one when there was none or the last
  // one broke. False when no X server answers.
  bool ensure();
  // True once the connection broke or a reply missed its deadline; the next `ensure` reconnects.
  bool lost() const { return lost_ || !connection_ || xcb_connection_has_error(connection_); }

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return root_; }
  uint16_t rootWidth() const { return rootWidth_; }
  uint16_t rootHeight() const { return rootHeight_; }
  const X11Atoms& atoms() const { return atoms_; }
  // True when the server offers RandR 1.5 monitors.
  bool hasMonitors() const { return hasMonitors_; }

  void startDeadline(std::chrono::milliseconds budget) {
    deadline_ = std::chrono::steady_clock::now() + budget;
  }

  // The reply to the request with this sequence number (`cookie.sequence`). Null when the request
  // failed with an X error (such as a window destroyed meanwhile), or when the connection is lost.
  template <class T>
  XcbReply<T> reply(unsigned int sequence) {
    return XcbReply<T>(static_cast<T*>(waitForReply(sequence)));
  }

 private:
  void* waitForReply(unsigned int sequence);
  void disconnect();

  xcb_connection_t* connection_ = nullptr;
  bool lost_ = false;
  xcb_window_t root_ = XCB_NONE;
  uint16_t rootWidth_ = 0;
  uint16_t rootHeight_ = 0;
  X11Atoms atoms_;
  bool hasMonitors_ = false;
  std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace sightline

#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include <xcb/xcb.h>

#include "sightline/platform/x11/x11_atoms.hpp"

namespace sightline {

class X11Connector;

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
// A reply that xcb allocated.
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// One xcb connection whose every round trip is bounded: replies are read through `reply`,
// `check` and `sync`, which never wait past the deadline set by `startDeadline`, so a server that
// stops answering fails the request instead of holding the caller. A missed deadline marks the
// connection lost (its pending replies can't be told apart from later ones any more). xcb reports
// failures as values and prints nothing. Not thread-safe; one user at a time.
class XcbDeadlineConnection {
 public:
  XcbDeadlineConnection() = default;
  // Takes over a connection made by X11Connector (or null for none).
  explicit XcbDeadlineConnection(xcb_connection_t* connection) : connection_(connection) {}
  ~XcbDeadlineConnection() { disconnect(); }
  XcbDeadlineConnection(XcbDeadlineConnection&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)),
        lost_(other.lost_),
        deadline_(other.deadline_) {}
  XcbDeadlineConnection& operator=(XcbDeadlineConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      connection_ = std::exchange(other.connection_, nullptr);
      lost_ = other.lost_;
      deadline_ = other.deadline_;
    }
    return *this;
  }

  xcb_connection_t* get() const { return connection_; }

  // True once the connection broke, a reply missed its deadline or `abandon` was called.
  bool lost() const { return lost_ || !connection_ || xcb_connection_has_error(connection_); }
  // Gives the connection up after a failure that may have left replies unread.
  void abandon() { lost_ = true; }

  void startDeadline(std::chrono::milliseconds budget) {
    deadline_ = std::chrono::steady_clock::now() + budget;
  }

  // The reply to the request with this sequence number (`cookie.sequence`). Null when the request
  // failed with an X error (such as a window destroyed meanwhile), or when the connection is lost.
  template <class T>
  XcbReply<T> reply(unsigned int sequence) {
    return XcbReply<T>(static_cast<T*>(waitForReply(sequence)));
  }

  // Waits until the server has answered every request sent so far. Afterwards xcb reads the
  // outcome of those requests (xcb_request_check, xcb_get_extension_data) without waiting.
  bool sync();

  // True when a request sent with its `_checked` variant was carried out; false for an X error or
  // a lost connection.
  bool check(xcb_void_cookie_t cookie);

 protected:
  void disconnect();

 private:
  void* waitForReply(unsigned int sequence);

  xcb_connection_t* connection_ = nullptr;
  bool lost_ = false;
  std::chrono::steady_clock::time_point deadline_{};
};

// The connection that window listings share: made on first use, and made anew after the server
// went away, with the atoms and the RandR version a listing needs.
class X11Connection : public XcbDeadlineConnection {
 public:
  explicit X11Connection(X11Connector& connector) : connector_(connector) {}
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // True with a usable connection: the current one, or a new one when there was none or the last
  // one broke. False when no X server answers.
  bool ensure();

  xcb_window_t root() const { return root_; }
  uint16_t rootWidth() const { return rootWidth_; }
  uint16_t rootHeight() const { return rootHeight_; }
  const X11Atoms& atoms() const { return atoms_; }
  // True when the server offers RandR 1.5 monitors.
  bool hasMonitors() const { return hasMonitors_; }

 private:
  X11Connector& connector_;
  xcb_window_t root_ = XCB_NONE;
  uint16_t rootWidth_ = 0;
  uint16_t rootHeight_ = 0;
  X11Atoms atoms_;
  bool hasMonitors_ = false;
};

}  // namespace sightline

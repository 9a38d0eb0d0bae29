#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <xcb/xcb.h>

#include "sightline/platform/platform_result.hpp"
#include "sightline/platform/bgra_scaler.hpp"
#include "sightline/platform/x11/x11_connection.hpp"

namespace sightline {

// What the window stream and the still image share: a connection of their own, the Composite
// pixmap of one window, and the scaling of its pixels to the configured size
// (sightline/platform/bgra_scaler.hpp). Every round trip is bounded by the connection's deadline.

class X11Connector;

// How long one unit of capture work (setting a stream up, one grab, one still image) may wait for
// the X server in all; a healthy server answers in milliseconds.
constexpr auto kCaptureRequestBudget = std::chrono::seconds(2);

// A new connection to the connector's X server, with the Composite extension (0.2 or
// later, for named window pixmaps) checked and the Damage and MIT-SHM extensions looked up, so
// that their requests never wait for the server's extension list. Its deadline is started.
PlatformResult<XcbDeadlineConnection> connectForCapture(X11Connector& connector);

std::string describeWindow(xcb_window_t window);

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int border = 0;
  uint8_t depth = 0;
};
// None when the window does not exist (any more), or the server did not answer in time.
std::optional<WindowGeometry> windowGeometry(XcbDeadlineConnection& connection,
                                             xcb_window_t window);

// The largest window captured. No screen is larger than 16384 pixels a side (the most that
// RandR and the X drivers let one be), and 64 Mi pixels hold two 8K monitors side by side. A
// larger window (X allows 65535 a side) cannot be shown whole anywhere, and capturing it would
// make the X server keep an off-screen copy of all of it (4 GiB at 32767x32767) that no grab
// could read.
constexpr int kMaxCaptureSide = 16384;
constexpr int64_t kMaxCapturePixels = int64_t{1} << 26;

// Why a window of this geometry (its border included) is not captured; none when it is.
std::optional<std::string> tooLargeToCapture(xcb_window_t window, const WindowGeometry& geometry);

// Redirects the window off-screen (the server keeps painting it on screen too) so that its
// contents stay whole when other windows cover it.
void redirectWindow(xcb_connection_t* connection, xcb_window_t window);

// Names the window's current off-screen pixmap. None when the window is not viewable (unmapped
// or minimised) or gone, or the server did not answer in time.
std::optional<xcb_pixmap_t> nameWindowPixmap(XcbDeadlineConnection& connection,
                                             xcb_window_t window);

// The Damage extension's first event code, or none when the server lacks the extension.
std::optional<uint8_t> damageFirstEvent(XcbDeadlineConnection& connection);

// A Damage object on the window: a DamageNotify whenever its contents change (after each
// `xcb_damage_subtract`).
uint32_t watchDamage(xcb_connection_t* connection, xcb_window_t window);

// True when the event is a DamageNotify.
bool isDamageNotify(const xcb_generic_event_t* event, uint8_t damageFirstEvent);

// A window redirected just now repaints what other windows covered. It is taken to have done so
// once it has drawn nothing for `kRepaintQuiet`, or after `kRepaintLimit` in all.
constexpr auto kRepaintQuiet = std::chrono::milliseconds(30);
constexpr auto kRepaintLimit = std::chrono::milliseconds(300);

// Waits until the watched window has drawn nothing for `kRepaintQuiet`, but no longer than
// `kRepaintLimit`.
void waitUntilDrawn(xcb_connection_t* connection, uint8_t damageFirstEvent, uint32_t damage);

}  // namespace sightline

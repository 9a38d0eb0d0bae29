#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <xcb/xcb.h>

#include "sightline/platform/platform_result.hpp"
#include "sightline/platform/x11/x11_connection.hpp"

namespace sightline {

// What the window stream and the still image share: a connection of their own, the Composite
// pixmap of one window, and the scaling of its pixels to the configured size.

struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// A new connection to the X server that $DISPLAY names, with the Composite extension (0.2 or
// later, for named window pixmaps) checked.
PlatformResult<XcbConnection> connectForCapture();

std::string describeWindow(xcb_window_t window);

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int border = 0;
  uint8_t depth = 0;
};
// None when the window does not exist (any more).
std::optional<WindowGeometry> windowGeometry(xcb_connection_t* connection, xcb_window_t window);

// Redirects the window off-screen (the server keeps painting it on screen too) so that its
// contents stay whole when other windows cover it.
void redirectWindow(xcb_connection_t* connection, xcb_window_t window);

// Names the window's current off-screen pixmap. None when the window is not viewable (unmapped
// or minimised) or gone.
std::optional<xcb_pixmap_t> nameWindowPixmap(xcb_connection_t* connection, xcb_window_t window);

// The Damage extension's first event code, or none when the server lacks the extension.
std::optional<uint8_t> damageFirstEvent(xcb_connection_t* connection);

// A Damage object on the window: a DamageNotify whenever its contents change (after each
// `xcb_damage_subtract`).
uint32_t watchDamage(xcb_connection_t* connection, xcb_window_t window);

// True when the event is a DamageNotify.
bool isDamageNotify(const xcb_generic_event_t* event, uint8_t damageFirstEvent);

// Waits until the watched window has drawn nothing for `quiet`, but no longer than `limit`. A
// window redirected just now repaints what other windows covered; this waits for that.
void waitUntilDrawn(xcb_connection_t* connection, uint8_t damageFirstEvent, uint32_t damage,
                    int quietMilliseconds, int limitMilliseconds);

// Scales a BGRA image with a box filter into `destination` (rows of `width` × 4 bytes). A source
// of depth 24 carries no alpha, so the result is then made opaque.
void scaleBgra(const uint8_t* source, int64_t sourceStride, int64_t sourceWidth,
               int64_t sourceHeight, uint8_t* destination, int64_t width, int64_t height,
               bool sourceHasAlpha);

// Sets every pixel's alpha byte to 255.
void makeOpaque(uint8_t* pixels, int64_t stride, int64_t width, int64_t height);

}  // namespace sightline

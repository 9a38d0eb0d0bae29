#include "sightline/platform/x11/x11_capture_support.hpp"

#include <chrono>
#include <cstdio>

#include <poll.h>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include "sightline/platform/x11/x11_connector.hpp"

namespace sightline {

PlatformResult<XcbDeadlineConnection> connectForCapture(X11Connector& connector) {
  using Result = PlatformResult<XcbDeadlineConnection>;
  const std::chrono::milliseconds budget = kCaptureRequestBudget;
  XcbDeadlineConnection connection(connector.connect(budget, nullptr));
  if (!connection.get()) return Result::failure("cannot connect to the X server");
  connection.startDeadline(budget);
  // Sending an extension's first request waits for the server's answer about the extension, with
  // no limit: ask about all three at once and wait for the answers here, within the deadline.
  for (xcb_extension_t* extension : {&xcb_composite_id, &xcb_damage_id, &xcb_shm_id}) {
    xcb_prefetch_extension_data(connection.get(), extension);
  }
  if (!connection.sync()) return Result::failure("the X server does not answer");
  const xcb_query_extension_reply_t* composite =
      xcb_get_extension_data(connection.get(), &xcb_composite_id);
  const auto version = composite && composite->present
                           ? connection.reply<xcb_composite_query_version_reply_t>(
                                 xcb_composite_query_version(connection.get(), 0, 2).sequence)
                           : nullptr;
  if (connection.lost()) return Result::failure("the X server does not answer");
  if (!version || (version->major_version == 0 && version->minor_version < 2)) {
    return Result::failure("the X server lacks the Composite extension");
  }
  return Result::success(std::move(connection));
}

std::string describeWindow(xcb_window_t window) {
  char text[32];
  std::snprintf(text, sizeof text, "window 0x%x", window);
  return text;
}

std::optional<WindowGeometry> windowGeometry(XcbDeadlineConnection& connection,
                                             xcb_window_t window) {
  const auto reply = connection.reply<xcb_get_geometry_reply_t>(
      xcb_get_geometry(connection.get(), window).sequence);
  if (!reply) return std::nullopt;
  return WindowGeometry{reply->width, reply->height, reply->border_width, reply->depth};
}

std::optional<std::string> tooLargeToCapture(xcb_window_t window, const WindowGeometry& geometry) {
  const int width = geometry.width + 2 * geometry.border;
  const int height = geometry.height + 2 * geometry.border;
  if (width <= kMaxCaptureSide && height <= kMaxCaptureSide &&
      int64_t{width} * height <= kMaxCapturePixels) {
    return std::nullopt;
  }
  return describeWindow(window) + " is " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels, too large to capture";
}

void redirectWindow(xcb_connection_t* connection, xcb_window_t window) {
  // Errors (a window already gone) surface at the next request that needs the window.
  xcb_composite_redirect_window(connection, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
}

std::optional<xcb_pixmap_t> nameWindowPixmap(XcbDeadlineConnection& connection,
                                             xcb_window_t window) {
  const xcb_pixmap_t pixmap = xcb_generate_id(connection.get());
  if (!connection.check(
          xcb_composite_name_window_pixmap_checked(connection.get(), window, pixmap))) {
    return std::nullopt;
  }
  return pixmap;
}

std::optional<uint8_t> damageFirstEvent(XcbDeadlineConnection& connection) {
  // Looked up when the connection was made: this does not wait.
  const xcb_query_extension_reply_t* extension =
      xcb_get_extension_data(connection.get(), &xcb_damage_id);
  if (!extension || !extension->present) return std::nullopt;
  // The version must be negotiated before any other Damage request.
  const auto version = connection.reply<xcb_damage_query_version_reply_t>(
      xcb_damage_query_version(connection.get(), 1, 1).sequence);
  if (!version) return std::nullopt;
  return extension->first_event;
}

uint32_t watchDamage(xcb_connection_t* connection, xcb_window_t window) {
  const uint32_t damage = xcb_generate_id(connection);
  xcb_damage_create(connection, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  return damage;
}

bool isDamageNotify(const xcb_generic_event_t* event, uint8_t damageFirstEvent) {
  return (event->response_type & 0x7f) == damageFirstEvent + XCB_DAMAGE_NOTIFY;
}

void waitUntilDrawn(xcb_connection_t* connection, uint8_t damageFirstEvent, uint32_t damage) {
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + kRepaintLimit;
  auto quietUntil = Clock::now() + kRepaintQuiet;
  for (;;) {
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
      if (isDamageNotify(event.get(), damageFirstEvent)) {
        xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
        quietUntil = Clock::now() + kRepaintQuiet;
      }
    }
    xcb_flush(connection);
    const auto now = Clock::now();
    const auto until = std::min(quietUntil, limit);
    if (now >= until || xcb_connection_has_error(connection)) return;
    pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
    ::poll(&descriptor, 1,
           static_cast<int>(
               std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
  }
}

}  // namespace sightline

#include "sightline/platform/x11/x11_connection.hpp"

#include <poll.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include "sightline/platform/x11/x11_connector.hpp"

namespace sightline {
namespace {

// A healthy server answers in milliseconds; one that takes longer is treated as gone.
constexpr auto kSetUpBudget = std::chrono::seconds(2);

}  // namespace

void XcbDeadlineConnection::disconnect() {
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
  lost_ = false;
}

void* XcbDeadlineConnection::waitForReply(unsigned int sequence) {
  if (lost()) return nullptr;
  xcb_flush(connection_);
  for (;;) {
    void* result = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection_, sequence, &result, &error)) {
      std::free(error);
      return result;  // null for an X error, or when the connection broke (`lost` tells)
    }
    if (xcb_connection_has_error(connection_)) return nullptr;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      lost_ = true;  // the pending replies can't be told apart from later ones any more
      return nullptr;
    }
    pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(remaining.count()) + 1);
  }
}

bool XcbDeadlineConnection::sync() {
  if (lost()) return false;
  // Replies come in request order: once this one is in, every earlier request is answered.
  return reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_).sequence) != nullptr;
}

bool XcbDeadlineConnection::check(xcb_void_cookie_t cookie) {
  if (!sync()) return false;
  XcbReply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
  return error == nullptr;
}

bool X11Connection::ensure() {
  if (!lost()) return true;
  disconnect();
  int screenNumber = 0;
  xcb_connection_t* connection = connector_.connect(kSetUpBudget, &screenNumber);
  if (!connection) return false;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(connection);
    return false;
  }
  static_cast<XcbDeadlineConnection&>(*this) = XcbDeadlineConnection(connection);
  root_ = screens.data->root;
  rootWidth_ = screens.data->width_in_pixels;
  rootHeight_ = screens.data->height_in_pixels;

  // Set-up round trips, bounded by the same deadline as listings.
  startDeadline(kSetUpBudget);
  xcb_prefetch_extension_data(get(), &xcb_randr_id);
  if (!internAtoms(*this, atoms_) || !sync()) {
    disconnect();
    return false;
  }
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(get(), &xcb_randr_id);
  hasMonitors_ = false;
  if (randr && randr->present) {
    auto version =
        reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(get(), 1, 5).sequence);
    hasMonitors_ = version && (version->major_version > 1 ||
                               (version->major_version == 1 && version->minor_version >= 5));
  }
  if (lost()) {
    disconnect();
    return false;
  }
  return true;
}

}  // namespace sightline

#pragma once

#include <xcb/xcb.h>

#include "sightline/platform/x11/x11_connection.hpp"

namespace sightline {

// True when all of the window is on the screen and no other window covers any part of it, worked
// out from the window tree: at every level up to the root, the window must lie inside its parent,
// and no viewable InputOutput sibling stacked above it may meet it (a shaped sibling counts by
// its whole rectangle, so the answer errs towards "covered"). False as well when a request fails
// or the server does not answer within the connection's deadline.
//
// While this holds, the window's pixels on the screen are its own, and a grab of the window
// itself needs no off-screen copy of it.
bool windowFullyVisible(XcbDeadlineConnection& connection, xcb_window_t window);

}  // namespace sightline

#pragma once

#include <optional>
#include <vector>

#include <xcb/randr.h>

#include "sightline/platform/screen_capture.hpp"

namespace sightline {

class X11Connection;

// The displays: the RandR monitors in the server's order, each identified by the atom of its
// name (non-zero, unique among monitors and unchanged while the monitor exists), with its
// rectangle in root coordinates. A server without monitors gives one display covering the root,
// identified by the root window's id.
//
// Asked for with `requestDisplays` and read with `readDisplays`, so that a listing can send the
// request along with its others. `readDisplays` gives none when the connection was lost.
struct DisplaysRequest {
  std::optional<xcb_randr_get_monitors_cookie_t> monitors;
};
DisplaysRequest requestDisplays(X11Connection& connection);
std::optional<std::vector<DisplayInfo>> readDisplays(X11Connection& connection,
                                                     const DisplaysRequest& request);

}  // namespace sightline

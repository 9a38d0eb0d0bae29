#pragma once

#include <optional>
#include <vector>

#include "sightline/platform/screen_capture.hpp"

namespace sightline {

class X11Connection;

// The displays: the RandR monitors in the server's order, each identified by the atom of its
// name (non-zero, unique among monitors and unchanged while the monitor exists), with its
// rectangle in root coordinates. A server without monitors gives one display covering the root,
// identified by the root window's id. None when the connection was lost.
std::optional<std::vector<DisplayInfo>> readDisplays(X11Connection& connection);

}  // namespace sightline

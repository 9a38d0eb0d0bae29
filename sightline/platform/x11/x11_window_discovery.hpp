#pragma once

#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace sightline {

class X11Connection;

// How the top-level client windows were found.
enum class DiscoveryTier {
  Ewmh,             // a verified EWMH window manager's client list
  Icccm,            // a window manager without EWMH: the clients (WM_STATE) below its frames
  NoWindowManager,  // the root's children themselves
};

struct Discovery {
  DiscoveryTier tier = DiscoveryTier::NoWindowManager;
  // The client windows a window manager manages, front to back (empty without one).
  std::vector<xcb_window_t> managedClients;
  // The root's children, front to back; filled without a window manager, or when asked for
  // (withdrawn clients of a window manager live there).
  std::vector<xcb_window_t> rootChildren;
};

// Finds the top-level client windows. None when the connection was lost.
std::optional<Discovery> discoverWindows(X11Connection& connection, bool wantRootChildren);

}  // namespace sightline

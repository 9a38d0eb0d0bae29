#pragma once

#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "sightline/platform/geometry.hpp"

namespace sightline {

class X11Connection;

struct WmClass {
  std::string instance;
  std::string windowClass;
};

// What a listing reads of one window.
struct WindowProperties {
  xcb_window_t id = XCB_NONE;
  Rect frame;  // inside the border, in root coordinates
  bool viewable = false;
  bool overrideRedirect = false;
  bool iconic = false;  // WM_STATE IconicState
  bool hidden = false;  // _NET_WM_STATE_HIDDEN
  std::optional<std::string> title;
  std::optional<WmClass> wmClass;

  bool onScreen() const { return viewable && !iconic && !hidden; }
};

// Reads the properties of every given window; every request is sent before any reply is read.
// An entry is absent when its window was destroyed meanwhile. None when the connection was lost.
std::optional<std::vector<std::optional<WindowProperties>>> readWindowProperties(
    X11Connection& connection, const std::vector<xcb_window_t>& windows);

}  // namespace sightline

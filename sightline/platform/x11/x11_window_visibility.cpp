#include "sightline/platform/x11/x11_window_visibility.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace sightline {
namespace {

// A rectangle in root coordinates.
struct Area {
  int64_t x = 0, y = 0, width = 0, height = 0;
  bool inside(const Area& outer) const {
    return x >= outer.x && y >= outer.y && x + width <= outer.x + outer.width &&
           y + height <= outer.y + outer.height;
  }
  bool meets(const Area& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
           other.y < y + height;
  }
};

// The inside (border excluded) of a window in root coordinates.
std::optional<Area> insideOf(XcbDeadlineConnection& connection, xcb_window_t window,
                             xcb_window_t root) {
  xcb_connection_t* c = connection.get();
  const auto geometryCookie = xcb_get_geometry(c, window);
  const auto originCookie = xcb_translate_coordinates(c, window, root, 0, 0);
  const auto geometry = connection.reply<xcb_get_geometry_reply_t>(geometryCookie.sequence);
  const auto origin = connection.reply<xcb_translate_coordinates_reply_t>(originCookie.sequence);
  if (!geometry || !origin) return std::nullopt;
  return Area{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

// Whether one of the siblings (children of the window whose inside is `parentInside`) covers
// some of `target`. Asks about all of them at once; `failed` is set when the server stopped
// answering.
bool anyCovers(XcbDeadlineConnection& connection, const std::vector<xcb_window_t>& siblings,
               const Area& parentInside, const Area& target, bool& failed) {
  xcb_connection_t* c = connection.get();
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  std::vector<xcb_get_geometry_cookie_t> geometryCookies;
  for (const xcb_window_t sibling : siblings) {
    attributeCookies.push_back(xcb_get_window_attributes(c, sibling));
    geometryCookies.push_back(xcb_get_geometry(c, sibling));
  }
  bool covers = false;
  for (size_t i = 0; i < siblings.size(); ++i) {
    // Every reply is read, also after a covering sibling was found, so none is left queued.
    const auto attributes =
        connection.reply<xcb_get_window_attributes_reply_t>(attributeCookies[i].sequence);
    const auto geometry = connection.reply<xcb_get_geometry_reply_t>(geometryCookies[i].sequence);
    if (!attributes || !geometry) {
      // A sibling destroyed meanwhile covers nothing; a lost connection decides nothing.
      if (connection.lost()) failed = true;
      continue;
    }
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    const int64_t border = geometry->border_width;
    const Area outer{parentInside.x + geometry->x, parentInside.y + geometry->y,
                     geometry->width + 2 * border, geometry->height + 2 * border};
    if (outer.meets(target)) covers = true;
  }
  return covers;
}

}  // namespace

bool windowFullyVisible(XcbDeadlineConnection& connection, xcb_window_t window) {
  xcb_connection_t* c = connection.get();
  const auto ownTree =
      connection.reply<xcb_query_tree_reply_t>(xcb_query_tree(c, window).sequence);
  if (!ownTree) return false;
  const xcb_window_t root = ownTree->root;
  const auto target = insideOf(connection, window, root);
  if (!target) return false;

  xcb_window_t current = window;
  xcb_window_t parent = ownTree->parent;
  // Trees deeper than this are not worth the round trips: treated as covered.
  for (int depth = 0; depth < 32 && parent != XCB_NONE; ++depth) {
    const auto parentTree =
        connection.reply<xcb_query_tree_reply_t>(xcb_query_tree(c, parent).sequence);
    const auto parentInside = insideOf(connection, parent, root);
    if (!parentTree || !parentInside || !target->inside(*parentInside)) return false;

    // Children come bottom to top: those after `current` are stacked above it.
    const xcb_window_t* children = xcb_query_tree_children(parentTree.get());
    const int count = xcb_query_tree_children_length(parentTree.get());
    const auto position = std::find(children, children + count, current);
    if (position == children + count) return false;  // restacked or reparented meanwhile
    const std::vector<xcb_window_t> above(position + 1, children + count);
    bool failed = false;
    if (anyCovers(connection, above, *parentInside, *target, failed) || failed) return false;

    current = parent;
    parent = parentTree->parent;
  }
  return parent == XCB_NONE;
}

}  // namespace sightline

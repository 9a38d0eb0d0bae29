#include "sightline/platform/x11/x11_window_properties.hpp"

#include <algorithm>
#include <string_view>

#include "sightline/platform/x11/x11_connection.hpp"
#include "sightline/platform/x11/x11_text.hpp"

namespace sightline {
namespace {

// Property lengths asked for, in 32-bit units.
constexpr uint32_t kTitleLength = 1024;
constexpr uint32_t kClassLength = 256;
constexpr uint32_t kStateLength = 64;

struct Requests {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t netWmName;
  xcb_get_property_cookie_t wmName;
  xcb_get_property_cookie_t wmClass;
  xcb_get_property_cookie_t netWmState;
  xcb_get_property_cookie_t wmState;
};

Requests sendRequests(X11Connection& c, xcb_window_t window) {
  xcb_connection_t* x = c.get();
  const X11Atoms& atoms = c.atoms();
  return {
      xcb_get_window_attributes(x, window),
      xcb_get_geometry(x, window),
      xcb_translate_coordinates(x, window, c.root(), 0, 0),
      xcb_get_property(x, 0, window, atoms.netWmName, XCB_GET_PROPERTY_TYPE_ANY, 0, kTitleLength),
      xcb_get_property(x, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, kTitleLength),
      xcb_get_property(x, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kClassLength),
      xcb_get_property(x, 0, window, atoms.netWmState, XCB_ATOM_ATOM, 0, kStateLength),
      xcb_get_property(x, 0, window, atoms.wmState, atoms.wmState, 0, 2),
  };
}

std::string_view bytesOf(const xcb_get_property_reply_t* reply) {
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<size_t>(xcb_get_property_value_length(reply))};
}

bool present(const XcbReply<xcb_get_property_reply_t>& reply) {
  return reply && reply->type != XCB_NONE;
}

// _NET_WM_NAME is UTF-8 by definition; WM_NAME says its encoding by its type.
std::optional<std::string> titleOf(const X11Atoms& atoms,
                                   const XcbReply<xcb_get_property_reply_t>& netWmName,
                                   const XcbReply<xcb_get_property_reply_t>& wmName) {
  if (present(netWmName) && netWmName->format == 8)
    return decodeTextProperty(bytesOf(netWmName.get()), TextEncoding::Utf8);
  if (!present(wmName) || wmName->format != 8) return std::nullopt;
  if (wmName->type == atoms.utf8String)
    return decodeTextProperty(bytesOf(wmName.get()), TextEncoding::Utf8);
  if (wmName->type == XCB_ATOM_STRING)
    return decodeTextProperty(bytesOf(wmName.get()), TextEncoding::Latin1);
  if (wmName->type == atoms.compoundText)
    return decodeTextProperty(bytesOf(wmName.get()), TextEncoding::CompoundText);
  return std::nullopt;
}

// WM_CLASS holds "instance\0class\0" in ISO 8859-1.
std::optional<WmClass> wmClassOf(const XcbReply<xcb_get_property_reply_t>& reply) {
  if (!present(reply) || reply->format != 8) return std::nullopt;
  const std::string_view bytes = bytesOf(reply.get());
  const size_t split = bytes.find('\0');
  WmClass result;
  result.instance = decodeTextProperty(bytes.substr(0, split), TextEncoding::Latin1);
  result.windowClass = split == std::string_view::npos
                           ? result.instance
                           : decodeTextProperty(bytes.substr(split + 1), TextEncoding::Latin1);
  return result;
}

bool hasAtom(const XcbReply<xcb_get_property_reply_t>& reply, xcb_atom_t atom) {
  if (!present(reply) || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const auto* end = atoms + xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, end, atom) != end;
}

constexpr uint32_t kIconicState = 3;

bool iconicOf(const XcbReply<xcb_get_property_reply_t>& reply) {
  if (!present(reply) || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
    return false;
  return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get())) == kIconicState;
}

}  // namespace

std::optional<std::vector<std::optional<WindowProperties>>> readWindowProperties(
    X11Connection& c, const std::vector<xcb_window_t>& windows) {
  std::vector<Requests> requests;
  requests.reserve(windows.size());
  for (xcb_window_t window : windows) requests.push_back(sendRequests(c, window));

  std::vector<std::optional<WindowProperties>> result;
  result.reserve(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    const Requests& r = requests[i];
    // Every reply is read, also after a failure, so none is left queued on the connection.
    auto attributes = c.reply<xcb_get_window_attributes_reply_t>(r.attributes.sequence);
    auto geometry = c.reply<xcb_get_geometry_reply_t>(r.geometry.sequence);
    auto origin = c.reply<xcb_translate_coordinates_reply_t>(r.origin.sequence);
    auto netWmName = c.reply<xcb_get_property_reply_t>(r.netWmName.sequence);
    auto wmName = c.reply<xcb_get_property_reply_t>(r.wmName.sequence);
    auto wmClass = c.reply<xcb_get_property_reply_t>(r.wmClass.sequence);
    auto netWmState = c.reply<xcb_get_property_reply_t>(r.netWmState.sequence);
    auto wmState = c.reply<xcb_get_property_reply_t>(r.wmState.sequence);
    if (!attributes || !geometry || !origin || !netWmName || !wmName || !wmClass ||
        !netWmState || !wmState) {
      result.emplace_back();  // destroyed meanwhile (or the connection broke: checked below)
      continue;
    }
    WindowProperties p;
    p.id = windows[i];
    p.frame = Rect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                   static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    p.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    p.overrideRedirect = attributes->override_redirect != 0;
    p.iconic = iconicOf(wmState);
    p.hidden = hasAtom(netWmState, c.atoms().netWmStateHidden);
    p.title = titleOf(c.atoms(), netWmName, wmName);
    p.wmClass = wmClassOf(wmClass);
    result.push_back(std::move(p));
  }
  if (c.lost()) return std::nullopt;
  return result;
}

}  // namespace sightline

#include "sightline/platform/x11/x11_window_discovery.hpp"

#include <algorithm>
#include <utility>

#include "sightline/platform/x11/x11_connection.hpp"

namespace sightline {
namespace {

// A window manager's client list longer than this is not believed. Desktops hold tens or hundreds
// of client windows; a longer list is taken for a forged one and the clients are found below the
// frames instead, which costs requests per window that exists, not per id claimed.
constexpr size_t kMaxClaimedClients = 4096;
// The client lists are read up to one id past the limit: enough to tell that one is too long.
constexpr uint32_t kClientListLength = kMaxClaimedClients + 1;
// A window manager's client window sits at most this deep below its frame.
constexpr int kMaxFrameDepth = 3;

xcb_get_property_cookie_t requestProperty(X11Connection& c, xcb_window_t window, xcb_atom_t name,
                                          xcb_atom_t type, uint32_t length) {
  return xcb_get_property(c.get(), 0, window, name, type, 0, length);
}

// The 32-bit values of a property reply of the given type (empty for any other).
template <class T>
std::vector<T> values32(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
  if (!reply || reply->type != type || reply->format != 32) return {};
  const auto* data = static_cast<const T*>(xcb_get_property_value(reply));
  return std::vector<T>(data, data + xcb_get_property_value_length(reply) / 4);
}

std::vector<xcb_window_t> childrenOf(const xcb_query_tree_reply_t* tree) {
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree);
  return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree));
}

// A window manager's claim is believed only when it holds. Any client can write the root's
// properties: a forged check window (one that names itself) would otherwise hide every real
// window, and a forged client list of many ids would cost a listing a request per id.
// - a window manager runs: some client redirects the root's children (only one client can);
// - the check window exists and names itself (a manager that has exited leaves the root's
//   property pointing at a destroyed window);
// - the client list is not empty and no longer than any desktop's, and every window on it exists.
// Checked with one request per claimed id, sent together with the check window's request.
bool ewmhClientListHolds(X11Connection& c, bool redirected,
                         const std::vector<xcb_window_t>& rootCheck,
                         const std::vector<xcb_window_t>& clients) {
  if (!redirected || rootCheck.empty() || clients.empty() || clients.size() > kMaxClaimedClients)
    return false;
  const xcb_window_t checkWindow = rootCheck.front();
  const auto checkCookie =
      requestProperty(c, checkWindow, c.atoms().netSupportingWmCheck, XCB_ATOM_WINDOW, 1);
  std::vector<xcb_get_window_attributes_cookie_t> exists;
  exists.reserve(clients.size());
  for (xcb_window_t client : clients) exists.push_back(xcb_get_window_attributes(c.get(), client));

  auto reply = c.reply<xcb_get_property_reply_t>(checkCookie.sequence);
  const auto named = values32<xcb_window_t>(reply.get(), XCB_ATOM_WINDOW);
  bool holds = !named.empty() && named.front() == checkWindow;
  // Every reply is read, also after a failure, so none is left queued on the connection.
  for (const auto& cookie : exists) {
    if (!c.reply<xcb_get_window_attributes_reply_t>(cookie.sequence)) holds = false;
  }
  return holds;
}

// Below each of the given frames (front to back), the first window carrying WM_STATE, searched
// level by level so that each level costs one round trip for all frames together.
std::vector<xcb_window_t> clientsBelowFrames(X11Connection& c,
                                             const std::vector<xcb_window_t>& frames) {
  std::vector<xcb_window_t> client(frames.size(), XCB_NONE);
  std::vector<std::pair<size_t, xcb_window_t>> level;
  for (size_t i = 0; i < frames.size(); ++i) level.emplace_back(i, frames[i]);
  for (int depth = 0; depth <= kMaxFrameDepth && !level.empty(); ++depth) {
    std::vector<xcb_get_property_cookie_t> states;
    for (const auto& [frame, window] : level)
      states.push_back(requestProperty(c, window, c.atoms().wmState, c.atoms().wmState, 2));
    std::vector<std::pair<size_t, xcb_window_t>> searchBelow;
    for (size_t i = 0; i < level.size(); ++i) {
      auto state = c.reply<xcb_get_property_reply_t>(states[i].sequence);
      const auto [frame, window] = level[i];
      if (client[frame] != XCB_NONE) continue;
      if (state && state->type == c.atoms().wmState) {
        client[frame] = window;
      } else if (state) {
        searchBelow.emplace_back(frame, window);
      }
    }
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const auto& entry : searchBelow) trees.push_back(xcb_query_tree(c.get(), entry.second));
    level.clear();
    for (size_t i = 0; i < searchBelow.size(); ++i) {
      auto tree = c.reply<xcb_query_tree_reply_t>(trees[i].sequence);
      for (xcb_window_t child : childrenOf(tree.get())) level.emplace_back(searchBelow[i].first, child);
    }
  }
  std::vector<xcb_window_t> found;
  for (xcb_window_t window : client) {
    if (window != XCB_NONE) found.push_back(window);
  }
  return found;
}

}  // namespace

std::optional<Discovery> discoverWindows(X11Connection& c, bool wantRootChildren) {
  const X11Atoms& atoms = c.atoms();
  // First round trip: everything the root can tell at once.
  const auto checkCookie =
      requestProperty(c, c.root(), atoms.netSupportingWmCheck, XCB_ATOM_WINDOW, 1);
  const auto stackingCookie =
      requestProperty(c, c.root(), atoms.netClientListStacking, XCB_ATOM_WINDOW, kClientListLength);
  const auto clientListCookie =
      requestProperty(c, c.root(), atoms.netClientList, XCB_ATOM_WINDOW, kClientListLength);
  const auto rootAttributesCookie = xcb_get_window_attributes(c.get(), c.root());
  const auto treeCookie = xcb_query_tree(c.get(), c.root());

  auto check = c.reply<xcb_get_property_reply_t>(checkCookie.sequence);
  auto stacking = c.reply<xcb_get_property_reply_t>(stackingCookie.sequence);
  auto clientList = c.reply<xcb_get_property_reply_t>(clientListCookie.sequence);
  auto rootAttributes = c.reply<xcb_get_window_attributes_reply_t>(rootAttributesCookie.sequence);
  auto tree = c.reply<xcb_query_tree_reply_t>(treeCookie.sequence);
  if (c.lost() || !rootAttributes || !tree) return std::nullopt;

  Discovery discovery;
  // Stacking lists run bottom to top; listings run front to back.
  std::vector<xcb_window_t> rootChildren = childrenOf(tree.get());
  std::reverse(rootChildren.begin(), rootChildren.end());

  // Some client redirects the root's children: a window manager runs.
  const bool redirected =
      (rootAttributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
  // Without a stacking list, the client list in mapping order is the best order there is.
  auto clients = values32<xcb_window_t>(stacking.get(), XCB_ATOM_WINDOW);
  if (!stacking || stacking->type == XCB_NONE)
    clients = values32<xcb_window_t>(clientList.get(), XCB_ATOM_WINDOW);
  if (ewmhClientListHolds(c, redirected, values32<xcb_window_t>(check.get(), XCB_ATOM_WINDOW),
                          clients)) {
    discovery.tier = DiscoveryTier::Ewmh;
    std::reverse(clients.begin(), clients.end());
    discovery.managedClients = std::move(clients);
  } else if (redirected) {
    // A window manager without EWMH, or one whose claims do not hold.
    discovery.tier = DiscoveryTier::Icccm;
    discovery.managedClients = clientsBelowFrames(c, rootChildren);
  }
  if (discovery.tier == DiscoveryTier::NoWindowManager || wantRootChildren)
    discovery.rootChildren = std::move(rootChildren);
  if (c.lost()) return std::nullopt;
  return discovery;
}

}  // namespace sightline

#include "support/forged_window_manager.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

ForgedWindowManager::ForgedWindowManager(const std::string& display)
    : connection_(xcb_connect(display.c_str(), nullptr)) {
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot connect to the X server " + display);
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

ForgedWindowManager::~ForgedWindowManager() { xcb_disconnect(connection_); }

void ForgedWindowManager::claimToManage() {
  const xcb_window_t check = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, check, root_, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  setWindows(check, "_NET_SUPPORTING_WM_CHECK", {check});
  setWindows(root_, "_NET_SUPPORTING_WM_CHECK", {check});
}

void ForgedWindowManager::claimClients(const std::vector<uint32_t>& clients) {
  setWindows(root_, "_NET_CLIENT_LIST", clients);
  setWindows(root_, "_NET_CLIENT_LIST_STACKING", clients);
}

void ForgedWindowManager::setWindows(xcb_window_t window, const std::string& property,
                                     const std::vector<uint32_t>& ids) {
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, property.size(), property.c_str()), nullptr);
  if (!atom) throw std::runtime_error("cannot intern " + property);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_WINDOW,
                      32, 0, nullptr);
  // In parts, so that no request needs the BIG-REQUESTS extension.
  constexpr size_t kPart = 16384;
  for (size_t i = 0; i < ids.size(); i += kPart) {
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window, atom->atom, XCB_ATOM_WINDOW,
                        32, static_cast<uint32_t>(std::min(kPart, ids.size() - i)),
                        ids.data() + i);
  }
  std::free(atom);
  // A round trip: the properties are set once this returns.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::vector<uint32_t> bogusWindowIds(size_t count) {
  std::vector<uint32_t> ids(count);
  for (size_t i = 0; i < count; ++i) ids[i] = 0x7e000000u + static_cast<uint32_t>(i);
  return ids;
}

}  // namespace testsupport

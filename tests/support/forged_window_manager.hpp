#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace testsupport {

// A client that claims to be an EWMH window manager without being one, or beside the real one:
// any client may write the root's properties. Its claims stay on the root after it is gone.
class ForgedWindowManager {
 public:
  explicit ForgedWindowManager(const std::string& display);
  ~ForgedWindowManager();
  ForgedWindowManager(const ForgedWindowManager&) = delete;
  ForgedWindowManager& operator=(const ForgedWindowManager&) = delete;

  // A window of its own that names itself in _NET_SUPPORTING_WM_CHECK, named by the root's.
  void claimToManage();
  // Replaces the root's _NET_CLIENT_LIST and _NET_CLIENT_LIST_STACKING.
  void claimClients(const std::vector<uint32_t>& clients);

 private:
  void setWindows(xcb_window_t window, const std::string& property,
                  const std::vector<uint32_t>& ids);

  xcb_connection_t* connection_;
  xcb_window_t root_;
};

// Window ids that no client can own: their client part lies beyond the clients a server takes.
std::vector<uint32_t> bogusWindowIds(size_t count);

}  // namespace testsupport

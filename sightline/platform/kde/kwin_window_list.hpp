#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sightline/platform/dbus/session_bus.hpp"
#include "sightline/platform/kde/kwin_window_listing.hpp"

namespace sightline {

// The name under which KWin answers on the session bus.
inline constexpr const char* kKWinBusName = "org.kde.KWin";

// The window list of KWin (Plasma 5.27 and 6), from a KWin script of sightline's that this
// object loads into KWin over D-Bus. The script sends the whole listing to an object this
// process exports, when it starts and after each change in KWin; between changes every call is
// answered from the last listing, so a desktop where nothing moves costs no D-Bus traffic. Only
// KWin's own connection may send listings. When KWin is restarted the script is loaded into the
// new one on the next call; while KWin is gone, listing fails. The destructor unloads the script.
// Safe to use from several threads.
class KWinWindowList {
 public:
  explicit KWinWindowList(std::shared_ptr<SessionBus> bus);
  ~KWinWindowList();
  KWinWindowList(const KWinWindowList&) = delete;
  KWinWindowList& operator=(const KWinWindowList&) = delete;

  // Whether KWin lists its windows: loads the script where it is not loaded yet and waits, about
  // two seconds at most, for its first listing.
  bool answers();

  PlatformResult<ShareableContent> shareableContent(bool onScreenWindowsOnly);

  // KWin's id and the latest known frame of a window by its number, while it is listed.
  std::optional<KWinWindowPlace> place(uint32_t number);

  // The latest listing as KWin sent it, with the windows' process ids.
  PlatformResult<KWinListing> listing();

 private:
  struct Received;

  // Makes sure a listing from the KWin that runs now is at hand, loading the script where
  // needed. The caller holds `callMutex_`.
  PlatformResult<std::shared_ptr<const KWinListing>> current();
  PlatformResult<Done> load(const std::string& kwin);
  // Asks `kwin` to unload a script of this list's plugin name, if it has one.
  void unloadFrom(const std::string& kwin);

  std::shared_ptr<SessionBus> bus_;
  // Tells apart the lists of one process: each has its own plugin name in KWin and its own
  // object path.
  const unsigned number_;
  const std::string pluginName_;
  const std::string objectPath_;
  // Filled on GLib's main-loop thread by the script's calls; shared with the exported object.
  std::shared_ptr<Received> received_;
  PlatformResult<SessionBus::Export> export_;

  std::mutex callMutex_;
  // The unique name of the KWin the script was last loaded into, empty before that.
  std::string loadedInto_;
  // Until when a call waits for the first listing of the script loaded last.
  std::chrono::steady_clock::time_point firstListingDue_;
  StableWindowIds<std::string> ids_;
};

}  // namespace sightline

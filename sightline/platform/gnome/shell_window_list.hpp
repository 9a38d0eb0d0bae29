#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "sightline/platform/dbus/session_bus.hpp"
#include "sightline/platform/gnome/shell_window_listing.hpp"

namespace sightline {

// The names under which sightline's GNOME Shell extension answers on the session bus.
inline constexpr const char* kShellBusName = "org.gnome.Shell";
inline constexpr const char* kWindowListPath = "/org/sightline/WindowList";
inline constexpr const char* kWindowListInterface = "org.sightline.WindowList1";

// The window list of a GNOME Shell, read from sightline's extension over D-Bus. The listing is
// asked for again only after the extension said that something changed (or the shell was
// restarted); between changes every listing is answered from the last one, so a desktop where
// nothing moves costs the shell nothing. Safe to use from several threads.
class ShellWindowList {
 public:
  explicit ShellWindowList(std::shared_ptr<SessionBus> bus);

  // Whether the extension answers now.
  bool answers();

  PlatformResult<ShareableContent> shareableContent(bool onScreenWindowsOnly);

  // The shell's id and the latest known rectangles of a window by its number, while it is listed.
  std::optional<ShellWindowPlace> place(uint32_t number);

 private:
  // Asks the extension again when a change was signalled; the caller holds `mutex_`.
  PlatformResult<Done> refresh();

  std::shared_ptr<SessionBus> bus_;
  // Set by the change signal (on GLib's thread) and by a new owner of the shell's name.
  std::shared_ptr<std::atomic<bool>> changed_;
  SessionBus::Subscription changeSignal_;
  SessionBus::Subscription ownerChanges_;

  std::mutex mutex_;
  std::optional<ShellListing> listing_;
  StableWindowIds<uint64_t> ids_;
};

}  // namespace sightline

#include "sightline/platform/desktop_session.hpp"

#include <cstdlib>
#include <string_view>

namespace sightline {
namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool listsDesktop(std::string_view desktops, std::string_view name) {
  while (!desktops.empty()) {
    const size_t colon = desktops.find(':');
    if (equalIgnoringCase(desktops.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) break;
    desktops.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

DesktopSession desktopSessionOf(const char* sessionType, const char* waylandDisplay,
                                const char* currentDesktop) {
  // A session that says it is X11 is, even if a Wayland socket is named (a nested compositor).
  if (sessionType && equalIgnoringCase(sessionType, "x11")) return DesktopSession::x11;
  const bool wayland = (sessionType && equalIgnoringCase(sessionType, "wayland")) ||
                       (waylandDisplay && *waylandDisplay);
  if (!wayland) return DesktopSession::x11;
  if (currentDesktop && listsDesktop(currentDesktop, "GNOME")) return DesktopSession::gnomeWayland;
  if (currentDesktop && listsDesktop(currentDesktop, "KDE")) return DesktopSession::kdeWayland;
  return DesktopSession::otherWayland;
}

DesktopSession currentDesktopSession() {
  return desktopSessionOf(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"),
                          std::getenv("XDG_CURRENT_DESKTOP"));
}

}  // namespace sightline

#pragma once

namespace sightline {

// The kind of desktop session sightline runs in, which decides where it lists and captures
// windows.
enum class DesktopSession {
  x11,            // an X server: everything is on it
  gnomeWayland,   // GNOME Shell on Wayland: its windows through sightline's Shell extension
  kdeWayland,     // KDE Plasma (KWin) on Wayland: its windows through a KWin script
  otherWayland,   // another Wayland compositor: only its XWayland windows are on an X server
};

// From the session's environment: XDG_SESSION_TYPE, WAYLAND_DISPLAY and XDG_CURRENT_DESKTOP (a
// colon-separated list such as "ubuntu:GNOME"). Null stands for an unset variable.
DesktopSession desktopSessionOf(const char* sessionType, const char* waylandDisplay,
                                const char* currentDesktop);
// The same, from this process's environment.
DesktopSession currentDesktopSession();

}  // namespace sightline

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "sightline/platform/geometry.hpp"
#include "support/headless_desktop.hpp"

namespace testsupport {

// A window as KWin's scripting sees it.
struct KWinWindow {
  std::string internalId;  // a UUID in braces, "{8f1c...}", as KWin's D-Bus interfaces take it
  std::string caption;
  std::string resourceClass;
  std::string desktopFileName;  // "" when the client names none
  pid_t pid = 0;
  // frameGeometry, in the workspace's logical coordinates (real numbers in KWin): the window
  // with its decoration (KWin draws none for a client that draws its own, or when no decoration
  // plugin is installed).
  sightline::Rect frame;
  bool minimized = false;
  int stackingOrder = 0;  // higher is nearer the top
  std::uint32_t x11WindowId = 0;  // the X window of an Xwayland client; 0 for a Wayland client
};

// A private headless KWin (KDE Plasma's compositor) on Wayland, with Xwayland, for one test:
// a throwaway system bus, a private session bus, then `kwin_wayland --virtual --xwayland --socket
// NAME --width W --height H --no-lockscreen --no-global-shortcuts`, then PipeWire with
// WirePlumber in the same runtime directory (KWin connects to PipeWire only when a screen cast
// is asked for, so the order does not matter to it). The shared parts (user 65534 when the test
// runs as root, the scratch folder with HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME and XDG_DATA_HOME,
// daemons with logs, commands as the session user, the end of everything) are HeadlessDesktop's;
// KWin's log is log("kwin_wayland").
//
// KWin runs from a copy of its binary in the scratch folder: the packaged one carries a file
// capability (cap_sys_resource), and where that capability is outside the bounding set (as in
// a container) the kernel refuses to execute it at all ("Operation not permitted"), for root and
// any user alike. The copy has no capability and runs the same.
//
// XDG_DATA_HOME/applications is there (and the session user's) for desktop files, such as those
// that grant a program KWin's restricted interfaces.
//
// Clients get WAYLAND_DISPLAY (the socket name), DISPLAY (the ":N" KWin gave its Xwayland, read
// from Xwayland's command line), no XAUTHORITY (KWin started without its wrapper gives Xwayland
// no authority file, so local X clients need none), XDG_SESSION_TYPE=wayland and
// XDG_CURRENT_DESKTOP=KDE. kdeglobals asks for no animations (AnimationDurationFactor=0), as a
// user who switches them off does.
//
// Scripts run once through org.kde.kwin.Scripting on the session bus. KWin writes what a
// script's print() says to its standard error (Qt's "js" logging category, switched on for it);
// runScript marks each line of its script with a token of its own and reads them back out of
// KWin's log. Window scripts use workspace.windowList() (KWin 6) where there is one, else
// workspace.clientList() (KWin 5).
class KWinSession : public HeadlessDesktop {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
    // The Wayland socket's name in the runtime directory.
    std::string waylandSocket = "wayland-0";
    // Programs the session user runs that it may not reach where they are (a build folder in a
    // home of mode 0700, such as root's): each is copied into the session's folder, and any
    // argument naming one, in every command run as the user, names the copy instead. A desktop
    // file's Exec line names programCopy(program).
    std::vector<std::string> programs;
  };

  explicit KWinSession(Options options);
  KWinSession() : KWinSession(Options{}) {}

  // Runs a KWin script (JavaScript) once and returns what it printed with print(): one line per
  // call, its arguments joined by spaces, the lines joined by "\n". The script runs as the body
  // of a function, so it may `return`. It is loaded under the name "kwin-session-script-<n>"
  // (the session's n-th script) and unloaded after its run. Throws when the script throws or
  // does not parse (with the error), when KWin does not load it, when KWin quits, or when it has
  // not ended within the timeout.
  std::string runScript(const std::string& javascript,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Every window KWin manages, in its own order (not the stacking order).
  std::vector<KWinWindow> windows() const;
  // The first listed window that meets the predicate once one does, or none after the timeout.
  std::optional<KWinWindow> waitForWindow(const std::function<bool(const KWinWindow&)>& predicate,
                                          std::chrono::milliseconds timeout =
                                              std::chrono::seconds(60)) const;

  // Window commands by internalId; each throws when KWin has no such window. KWin applies a
  // Wayland client's new size once the client has drawn it, so resizing shows later.
  void moveWindow(const std::string& internalId, int x, int y) const;
  void resizeWindow(const std::string& internalId, int width, int height) const;
  // Activates the window, which raises it above the others.
  void raiseWindow(const std::string& internalId) const;
  void minimizeWindow(const std::string& internalId) const;
  void unminimizeWindow(const std::string& internalId) const;
  // Asks the window to close, as its close button would.
  void closeWindow(const std::string& internalId) const;

  // Ends KWin (and Xwayland with it) as a crash would; its clients lose their connection.
  void killKWin();
  // Starts a new KWin on the same buses and PipeWire, and waits for it as the first start did.
  void restartKWin();

  pid_t kwinPid() const;

 private:
  void writeConfiguration();
  void startKWin();
  void waitForKWin();
  // Runs a script that finds the window and then runs `action` on `window`.
  void windowCommand(const std::string& internalId, const std::string& action) const;
  // Calls a method of the session bus's org.kde.KWin with dbus-send's typed arguments.
  Result callKWin(const std::string& path, const std::string& method,
                  const std::vector<std::string>& arguments) const;

  Options options_;
  mutable int scriptsRun_ = 0;
  // Where KWin exports a loaded script: "/Scripting/Script<N>" (KWin 6) or "/<N>" (KWin 5),
  // learnt from the first script run.
  mutable std::optional<bool> scriptsUnderScripting_;
};

}  // namespace testsupport

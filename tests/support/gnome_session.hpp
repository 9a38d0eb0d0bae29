#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "support/headless_desktop.hpp"

namespace testsupport {

// The major version of the installed GNOME Shell (43, 48, ...), or none when it is not installed.
std::optional<int> installedGnomeShellVersion();

// The folder of an extension's form that a shell of `shellVersion` loads: `root`/shell-43 (the
// legacy form) for 43 and 44, `root`/shell-45 (the ES-module form) from 45 on.
std::string extensionFormFor(const std::string& root, int shellVersion);

// The form of the tests' window mover extension (uuid window-mover@tests.sightline) for a shell
// of `shellVersion`. On org.gnome.Shell at /org/sightline/tests/WindowMover it offers, in
// org.sightline.tests.WindowMover1, Move(t id, i x, i y), Resize(t id, i width, i height),
// Raise(t id) (activates the window, which covers the others), Minimize(t id), Unminimize(t id)
// and Close(t id), for the window ids the shell's MetaWindow.get_id() gives. No tool outside the
// compositor can move a native Wayland window.
std::string windowMoverExtension(int shellVersion);

// The text of a single-string D-Bus reply as `gdbus call` prints it ("('text',)"), unescaped;
// none when the output is no such reply.
std::optional<std::string> gdbusStringReply(const std::string& output);

// A private headless GNOME Shell on Wayland (with Xwayland) for one test: a throwaway system bus,
// a private session bus, PipeWire with WirePlumber, then `gnome-shell --headless --wayland
// --virtual-monitor WxH`. When the test runs as root the session runs as uid/gid 65534 (no
// account is needed), else as the current user; its home, runtime directory, configuration,
// extensions and temporary files all live in one scratch folder that user owns. Animations are
// switched off. Each daemon runs in a process group of its own and writes to a log file in the
// scratch folder; a start that fails throws naming the daemon with the end of its log, and leaves
// nothing behind. The object ends every process of the session (also those that tests started
// as its user) and removes the scratch folder and what the session left in /tmp. The shared
// parts (environment, commands as the session user, logs, PipeWire) are HeadlessDesktop's; the
// compositor's log is log("gnome-shell").
class GnomeSession : public HeadlessDesktop {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
    // Commands run as the session user in the session's environment once the session bus runs,
    // before the shell starts (such as a program's own extension set-up). A command that fails
    // fails the start.
    std::vector<std::vector<std::string>> beforeShell;
    // Source folders of extensions (each with a metadata.json) to copy into the user's
    // extensions folder and add to org.gnome.shell enabled-extensions, after `beforeShell`.
    std::vector<std::string> extraExtensions;
    // Programs the session user runs that it may not reach where they are (a build folder in a
    // home of mode 0700, such as root's): each is copied into the session's folder, and any
    // argument naming one, in `beforeShell` and in every command run as the user, names the
    // copy instead.
    std::vector<std::string> programs;
    // A D-Bus object (bus name, object path) on the session bus that the start waits for, such
    // as an extension's object.
    std::optional<std::pair<std::string, std::string>> waitForObject;
  };

  explicit GnomeSession(Options options);
  GnomeSession() : GnomeSession(Options{}) {}

  // Ends the shell (and Xwayland with it) as a crash would.
  void killShell();
  // Starts a new shell on the same buses and PipeWire, and waits for it as the first start did.
  void restartShell();

  pid_t shellPid() const;

 private:
  void installExtensions();
  void startShell();
  void waitForShell();

  Options options_;
};

}  // namespace testsupport

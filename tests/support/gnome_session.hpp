#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "support/child_process.hpp"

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
// as its user) and removes the scratch folder and what the session left in /tmp.
class GnomeSession {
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

  // How a command runs as the session user in the session's environment.
  struct Command {
    std::string program;
    std::vector<std::string> arguments;
  };

  struct Result {
    int status = -1;  // the exit status; 128 + the signal for a signal; -1 after a timeout
    std::string output;
    std::string errors;
  };

  explicit GnomeSession(Options options);
  GnomeSession() : GnomeSession(Options{}) {}
  ~GnomeSession();
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  // The variables a client of the session needs: WAYLAND_DISPLAY, DISPLAY and XAUTHORITY (for
  // Xwayland), DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, HOME, XDG_SESSION_TYPE,
  // XDG_CURRENT_DESKTOP, and the session's system bus, data, configuration and temporary folders.
  std::vector<std::string> environment() const;
  // `argv` (a program found on the standard PATH, or a path) as the session user with exactly
  // the session's environment, as a program and arguments for ChildProcess.
  Command asUser(const std::vector<std::string>& argv) const;
  // Starts `argv` as the session user; it ends with the returned object, or with the session.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv) const;
  // Runs `argv` as the session user to its end (killed after the timeout).
  Result runAsUser(const std::vector<std::string>& argv,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Ends the shell (and Xwayland with it) as a crash would.
  void killShell();
  // Starts a new shell on the same buses and PipeWire, and waits for it as the first start did.
  void restartShell();
  // Ends PipeWire as a crash would (WirePlumber is left to notice).
  void killPipeWire();

  pid_t shellPid() const;
  pid_t xwaylandPid() const { return xwaylandPid_; }
  pid_t pipeWirePid() const;
  pid_t wirePlumberPid() const;
  // The user the session runs as.
  uid_t uid() const { return uid_; }
  // The scratch folder that holds all of the session's state.
  const std::string& folder() const { return folder_; }
  // What a daemon ("gnome-shell", "pipewire", "wireplumber", "session-bus", "system-bus") has
  // logged since its newest start.
  std::string log(const std::string& daemonName) const;
  // For each daemon: running or how it ended, and the end of its log.
  std::string daemonLogs() const;

 private:
  struct Daemon {
    std::string name;
    pid_t pid = -1;  // also its process group
    std::string log;
    mutable std::optional<int> status;  // once it has ended and been reaped
  };

  void prepareFolder();
  void startBuses();
  void startPipeWire();
  void installExtensions();
  void startShell();
  void waitForShell();
  Daemon& spawnDaemon(const std::string& name, const std::vector<std::string>& argv);
  Daemon* daemon(const std::string& name);
  const Daemon* daemon(const std::string& name) const;
  // Reaps a daemon that has ended.
  bool running(const Daemon& daemon) const;
  void requireRunning(const std::string& name);
  void stopDaemon(Daemon& daemon);
  void waitForSocket(const std::string& name, const std::string& path);
  // The environment of the session's daemons and of the commands run before the shell.
  std::vector<std::string> baseEnvironment() const;
  // The session's processes that are still running: those of its user whose XDG_RUNTIME_DIR is
  // the session's, or whose command line names the scratch folder (Chromium writes its process
  // titles over its environment, and its helpers carry its profile folder).
  std::vector<pid_t> remainingProcesses() const;
  void removeXwaylandFiles();
  // Ends everything and removes every file; used by the destructor and by a failed start.
  void end();

  Options options_;
  uid_t uid_;
  gid_t gid_;
  std::string folder_;
  std::string home_;
  std::string runtimeDir_;
  std::vector<Daemon> daemons_;
  std::vector<pid_t> shellPids_;  // every shell started: Xwayland's lock files name them
  pid_t xwaylandPid_ = -1;
  std::string display_;
  std::string xauthority_;
  bool madeX11SocketFolder_ = false;
  std::vector<std::pair<std::string, std::string>> programCopies_;  // (program, its copy)
};

}  // namespace testsupport

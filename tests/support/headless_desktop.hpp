#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "support/child_process.hpp"

namespace testsupport {

// What the private headless Wayland desktops of the tests (GnomeSession, KWinSession) are built
// from: a scratch folder, the user the desktop runs as, a throwaway system bus, a private session
// bus, PipeWire with WirePlumber, daemons with logs, commands run as the desktop's user, and the
// end of it all.
//
// When the test runs as root the desktop runs as uid/gid 65534 (no account is needed), else as
// the current user; its home, runtime directory, configuration and temporary files all live in
// one scratch folder (/tmp/<prefix>-XXXXXX) that user owns. Each daemon runs in a process group
// of its own and writes to a log file in the scratch folder. Ending the object ends every
// process of the desktop (also those that tests started as its user) and removes the scratch
// folder and what the desktop's Xwayland left in /tmp; a fixture whose start fails ends the same
// way, since this part's destructor runs when a derived constructor throws.
class HeadlessDesktop {
 public:
  // How a command runs as the desktop's user in the desktop's environment.
  struct Command {
    std::string program;
    std::vector<std::string> arguments;
  };

  struct Result {
    int status = -1;  // the exit status; 128 + the signal for a signal; -1 after a timeout
    std::string output;
    std::string errors;
  };

  HeadlessDesktop(const HeadlessDesktop&) = delete;
  HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

  // The variables a client of the desktop needs: WAYLAND_DISPLAY, DISPLAY (and XAUTHORITY when
  // Xwayland has an authority file) once Xwayland runs, DBUS_SESSION_BUS_ADDRESS,
  // XDG_RUNTIME_DIR, HOME, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, and the desktop's system bus,
  // data, configuration, cache and temporary folders.
  std::vector<std::string> environment() const;
  // `argv` (a program found on the standard PATH, or a path) as the desktop's user with exactly
  // the desktop's environment, as a program and arguments for ChildProcess. An argument that
  // names one of the copied programs names the copy instead.
  Command asUser(const std::vector<std::string>& argv) const;
  // Starts `argv` as the desktop's user; it ends with the returned object, or with the desktop.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv) const;
  // Runs `argv` as the desktop's user to its end (killed after the timeout).
  Result runAsUser(const std::vector<std::string>& argv,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Chromium as a native Wayland client of the desktop, showing a local page whose title is
  // `title`; the page and a profile of its own go into the desktop's temporary folder. No
  // first-run pages, network fetches or updates. Chromium adds " - Chromium" to the title.
  std::unique_ptr<ChildProcess> startChromium(const std::string& title) const;
  // The same on a page of the caller's (a whole HTML text).
  std::unique_ptr<ChildProcess> startChromiumOnPage(const std::string& html) const;

  // Ends PipeWire as a crash would (WirePlumber is left to notice).
  void killPipeWire();

  pid_t xwaylandPid() const { return xwaylandPid_; }
  pid_t pipeWirePid() const { return daemonPid("pipewire"); }
  pid_t wirePlumberPid() const { return daemonPid("wireplumber"); }
  // The user the desktop runs as.
  uid_t uid() const { return uid_; }
  // The scratch folder that holds all of the desktop's state.
  const std::string& folder() const { return folder_; }
  // The copy in the scratch folder of a program the fixture was asked to copy (such as for the
  // Exec line of a desktop file), or the program itself when it was not copied.
  std::string programCopy(const std::string& program) const;
  // What a daemon ("pipewire", "wireplumber", "session-bus", "system-bus", or the compositor's
  // name) has logged since its newest start.
  std::string log(const std::string& daemonName) const;
  // For each daemon: running or how it ended, and the end of its log.
  std::string daemonLogs() const;
  // The file a daemon's newest start logs to, or "" for a daemon that never started.
  std::string logFile(const std::string& daemonName) const;

 protected:
  struct Setup {
    // The scratch folder is /tmp/<folderPrefix>-XXXXXX.
    std::string folderPrefix;
    // XDG_CURRENT_DESKTOP.
    std::string desktopName;
    // More folders to make under the home, such as ".local/share/gnome-shell/extensions".
    std::vector<std::string> homeFolders;
    // Programs the desktop's user runs that it may not reach where they are (a build folder in a
    // home of mode 0700, such as root's), each copied into the scratch folder's bin/ (without
    // extended attributes, so without file capabilities either).
    std::vector<std::string> programs;
  };

  struct Daemon {
    std::string name;
    pid_t pid = -1;  // also its process group
    std::string log;
    mutable std::optional<int> status;  // once it has ended and been reaped
  };

  // Makes the scratch folder; throws (leaving nothing behind) when it cannot.
  explicit HeadlessDesktop(const Setup& setup);
  ~HeadlessDesktop();

  // Starts a daemon as the desktop's user in the daemons' environment (baseEnvironment() with
  // `extraEnvironment` added) in a process group of its own, its output going to
  // logs/<name>.log (logs/<name>.2.log for its second start, ...).
  Daemon& spawnDaemon(const std::string& name, const std::vector<std::string>& argv,
                      const std::vector<std::string>& extraEnvironment = {});
  // The same for a compositor, whose Xwayland lock files (/tmp/.X<N>-lock) name its pid.
  Daemon& spawnCompositor(const std::string& name, const std::vector<std::string>& argv,
                          const std::vector<std::string>& extraEnvironment = {});
  // The newest start of a daemon, or null.
  Daemon* daemon(const std::string& name);
  const Daemon* daemon(const std::string& name) const;
  // Whether a daemon runs; reaps one that has ended.
  bool running(const Daemon& daemon) const;
  // The pid of a daemon's newest start while it runs, else -1.
  pid_t daemonPid(const std::string& name) const;
  // The names of the daemons that run now.
  std::vector<std::string> runningDaemons() const;
  // Throws, with every daemon's log, when the named daemon has quit.
  void requireRunning(const std::string& name);
  // Ends a daemon and its process group with SIGKILL, and reaps it.
  void stopDaemon(Daemon& daemon);
  // Waits until a daemon accepts connections on a Unix socket; throws when it quits or times out.
  void waitForSocket(const std::string& name, const std::string& path);

  // A throwaway system bus ("system-bus": compositors ask logind and others for things there,
  // and must neither reach the machine's nor die for want of one) and the session bus
  // ("session-bus").
  void startBuses();
  // PipeWire, once its socket accepts, and WirePlumber.
  void startPipeWire();

  // Looks for the Xwayland that a compositor of the desktop started and, once it runs, learns
  // its display (the ":N" argument) and authority file (its "-auth" argument, if any). Returns
  // whether it was found.
  bool findXwayland();
  // Whether a D-Bus object on the session bus offers an interface of its own (an object that is
  // not there introspects as a node with the standard interfaces at most).
  bool exportsObject(const std::string& busName, const std::string& path) const;

  // One thing a compositor's start waits for: what it is ("start Xwayland"), whether it is done
  // (which may throw when what it finds is wrong), and how often to ask.
  struct StartStep {
    std::string what;
    std::function<bool()> done;
    std::chrono::milliseconds poll;
  };
  // Waits for the steps in turn, all within one timeout. Throws, with every daemon's log, when a
  // step is not done in time ("<compositor> did not <what> within N s") or when the compositor
  // or a daemon that ran when the wait began quits.
  void waitForCompositor(const std::string& compositor, std::chrono::seconds timeout,
                         const std::vector<StartStep>& steps);
  const std::string& display() const { return display_; }
  const std::string& xauthority() const { return xauthority_; }
  // Ends a compositor (and the Xwayland in its process group) as a crash would, waits until
  // Xwayland has gone, and removes the Xwayland files the compositor left in /tmp.
  void killCompositor(const std::string& name);

  // The environment of the desktop's daemons: that of environment() without the display
  // variables.
  std::vector<std::string> baseEnvironment() const;
  // The socket clients connect to, in the runtime directory ("wayland-0").
  void setWaylandDisplay(const std::string& socketName) { waylandDisplay_ = socketName; }
  const std::string& home() const { return home_; }
  const std::string& runtimeDir() const { return runtimeDir_; }
  // Hands a file, or a folder and everything in it, to the desktop's user.
  void handToUser(const std::string& path) const;
  // A file's bytes, or what could be read of them (a /proc file of a process that ends midway).
  static std::string readText(const std::string& path);

 private:
  void prepareFolder(const Setup& setup);
  // The desktop's processes that are still running: those of its user whose XDG_RUNTIME_DIR is
  // the desktop's, or whose command line names the scratch folder (Chromium writes its process
  // titles over its environment, and its helpers carry its profile folder).
  std::vector<pid_t> remainingProcesses() const;
  void removeXwaylandFiles();
  // Ends everything and removes every file.
  void end();

  std::string desktopName_;
  uid_t uid_;
  gid_t gid_;
  std::string folder_;
  std::string home_;
  std::string runtimeDir_;
  std::string waylandDisplay_ = "wayland-0";
  std::vector<Daemon> daemons_;
  std::vector<pid_t> compositorPids_;  // every compositor started: Xwayland's lock files name them
  pid_t xwaylandPid_ = -1;
  std::string display_;
  std::string xauthority_;
  bool madeX11SocketFolder_ = false;
  std::vector<std::pair<std::string, std::string>> programCopies_;  // (program, its copy)
};

}  // namespace testsupport

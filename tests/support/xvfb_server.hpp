#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// A private X server (Xvfb) for one test, on a display number of its own chosen with
// -displayfd, optionally with the openbox window manager. Both are ended with the object.
class XvfbServer {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    bool windowManager = false;
  };

  explicit XvfbServer(Options options);
  XvfbServer() : XvfbServer(Options{}) {}
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  // {"DISPLAY=:N"}, for child processes.
  std::vector<std::string> environment() const { return {"DISPLAY=" + display_}; }

  // Ends the server (and its window manager) as a crash would.
  void kill();
  // Ends the window manager alone, as a crash would; the properties it set on the root stay.
  void killWindowManager();
  pid_t serverPid() const { return serverPid_; }
  // Starts a new server on the same display number (and a window manager if asked for).
  void restart();

 private:
  void start(const std::string& displayArgument);
  std::string lockFile() const;
  void startWindowManager();

  Options options_;
  std::string display_;
  pid_t serverPid_ = -1;
  pid_t windowManagerPid_ = -1;
  bool reserved_ = false;  // the lock file holds the display number between kill and restart
};

// Runs a shell command with DISPLAY set to the given display; returns its exit status.
int runWithDisplay(const std::string& display, const std::string& command);

}  // namespace testsupport

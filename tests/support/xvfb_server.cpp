#include "support/xvfb_server.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int keepFd = -1) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

int runWithDisplay(const std::string& display, const std::string& command) {
  const std::string full = "DISPLAY=" + display + " " + command;
  const int status = std::system(full.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XvfbServer::XvfbServer(Options options) : options_(options) { start(""); }

XvfbServer::~XvfbServer() {
  stop(windowManagerPid_);
  stop(serverPid_);
  if (reserved_) ::unlink(lockFile().c_str());
}

std::string XvfbServer::lockFile() const { return "/tmp/.X" + display_.substr(1) + "-lock"; }

void XvfbServer::start(const std::string& displayArgument) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {"Xvfb"};
  if (!displayArgument.empty()) argv.push_back(displayArgument);
  const std::string screen =
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
  argv.insert(argv.end(), {"-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                           "-nolisten", "tcp", "+extension", "Composite", "+extension", "RANDR"});
  serverPid_ = spawn(argv, "", fds[1]);
  ::close(fds[1]);

  // Xvfb writes its display number and a line feed once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos) {
    pollfd p = {fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    stop(serverPid_);
    throw std::runtime_error("Xvfb did not start");
  }
  number.erase(number.find('\n'));
  display_ = ":" + number;
  if (options_.windowManager) startWindowManager();
}

void XvfbServer::startWindowManager() {
  windowManagerPid_ = spawn({"openbox", "--sm-disable"}, display_);
  // Ready once the manager has announced itself on the root window.
  for (int i = 0; i < 200; ++i) {
    if (runWithDisplay(display_,
                       "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") ==
        0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("openbox did not start");
}

void XvfbServer::killWindowManager() { stop(windowManagerPid_); }

void XvfbServer::kill() {
  stop(windowManagerPid_);
  stop(serverPid_);
  // Keep the display number for `restart`: a lock file naming this live process stops another
  // server started meanwhile (by a test running in parallel) from taking it.
  char pid[16];
  std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
  const int fd = ::open(lockFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
  if (fd >= 0) {
    reserved_ = ::write(fd, pid, std::strlen(pid)) > 0;
    ::close(fd);
  }
}

void XvfbServer::restart() {
  if (serverPid_ > 0) kill();
  ::unlink(lockFile().c_str());
  reserved_ = false;
  start(display_);
}

}  // namespace testsupport

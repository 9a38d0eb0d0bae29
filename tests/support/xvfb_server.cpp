#include "support/xvfb_server.hpp"

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Starts a program with its standard streams on /dev/null, or standard error on `errorFd`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int keepFd = -1,
            int errorFd = -1) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(errorFd >= 0 ? errorFd : devnull, 2);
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
  kill();
  if (reservation_ >= 0) ::close(reservation_);
}

void XvfbServer::start(const std::string& displayArgument) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {"Xvfb"};
  if (!displayArgument.empty()) argv.push_back(displayArgument);
  const std::string screen =
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
  // -noreset: the server keeps its atoms and RandR monitors when its last client leaves.
  argv.insert(argv.end(), {"-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                           "-nolisten", "tcp", "-noreset", "+extension", "Composite",
                           "+extension", "RANDR"});
  const int errors = ::memfd_create("xvfb-stderr", MFD_CLOEXEC);
  serverPid_ = spawn(argv, "", fds[1], errors);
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
    char said[2048] = {};
    const ssize_t n = ::pread(errors, said, sizeof said - 1, 0);
    ::close(errors);
    throw std::runtime_error("Xvfb did not start: " + std::string(said, n > 0 ? n : 0));
  }
  ::close(errors);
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
  const bool wasRunning = serverPid_ > 0;
  stop(windowManagerPid_);
  stop(serverPid_);
  if (!wasRunning) return;
  reserveDisplayNumber();
  // A killed server leaves its socket and lock files in /tmp. While this object holds the
  // number, no other server can be using them.
  if (reservation_ >= 0) {
    const std::string number = display_.substr(1);
    ::unlink(("/tmp/.X11-unix/X" + number).c_str());
    ::unlink(("/tmp/.X" + number + "-lock").c_str());
  }
}

// A server started with -displayfd takes the first display number whose sockets it can create.
// Binding the abstract socket of this number (without listening, so clients are refused) keeps a
// server started meanwhile by a test running in parallel off it until `restart`.
void XvfbServer::reserveDisplayNumber() {
  reservation_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (reservation_ < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(reservation_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(reservation_);
    reservation_ = -1;
  }
}

void XvfbServer::restart() {
  kill();
  if (reservation_ >= 0) ::close(reservation_);
  reservation_ = -1;
  // The old server's lock file and sockets can linger for a moment after it died (a child it
  // left running may still hold the listening socket), so a refused start is tried again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    ::unlink(("/tmp/.X" + display_.substr(1) + "-lock").c_str());
    try {
      start(display_);
      return;
    } catch (const std::runtime_error&) {
      stop(windowManagerPid_);
      stop(serverPid_);
      if (std::chrono::steady_clock::now() > deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace testsupport

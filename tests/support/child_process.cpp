#include "support/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::vector<int>& closedInChild) {
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (const int fd : closedInChild) posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The given entries replace inherited ones of the same name (the first of a name wins).
  std::vector<std::string> envStrings = environment;
  const auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    for (const auto& e : environment) {
      if (std::string_view(e).starts_with(name)) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!overridden(*e)) envStrings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  stderrFd_ = err[0];
  ::fcntl(stderrFd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (!exitStatus_) {
    ::kill(pid_, SIGKILL);
    waitForExit(std::chrono::seconds(10));
  }
  if (stdinFd_ >= 0) ::close(stdinFd_);
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  ::close(stderrFd_);
}

void ChildProcess::write(const std::string& bytes) {
  const ssize_t n = ::write(stdinFd_, bytes.data(), bytes.size());
  if (n != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("short write to child");
}

void ChildProcess::closeStdin() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
}

void ChildProcess::closeStdout() {
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  stdoutFd_ = -1;
}

void ChildProcess::collectStderr() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(stderrFd_, buf, sizeof buf);
    if (n <= 0) return;
    stderrBuffer_.append(buf, static_cast<size_t>(n));
  }
}

bool ChildProcess::fillStdout(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    collectStderr();
    pollfd fds[2] = {{stdoutFd_, POLLIN, 0}, {stderrFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (fds[1].revents) collectStderr();
    if (fds[0].revents) {
      char buf[65536];
      const ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
      if (n <= 0) {
        stdoutEnded_ = true;
        return false;
      }
      stdoutBuffer_.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (remainingMs(deadline) == 0) return false;
  }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const size_t end = stdoutBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = stdoutBuffer_.substr(0, end);
      stdoutBuffer_.erase(0, end + 1);
      return line;
    }
    if (stdoutEnded_ || !fillStdout(std::chrono::milliseconds(remainingMs(deadline)))) {
      if (stdoutEnded_ || remainingMs(deadline) == 0) return std::nullopt;
    }
  }
}

std::vector<std::string> ChildProcess::readLinesFor(std::chrono::milliseconds window) {
  const auto deadline = Clock::now() + window;
  std::vector<std::string> lines;
  while (auto line = readLine(std::chrono::milliseconds(remainingMs(deadline)))) {
    lines.push_back(*line);
  }
  return lines;
}

std::string ChildProcess::readRestOfStdout(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!stdoutEnded_ && remainingMs(deadline) > 0) {
    fillStdout(std::chrono::milliseconds(remainingMs(deadline)));
  }
  std::string rest;
  rest.swap(stdoutBuffer_);
  return rest;
}

std::string ChildProcess::stderrText() {
  collectStderr();
  return stderrBuffer_;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (exitStatus_) return exitStatus_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      collectStderr();
      return exitStatus_;
    }
    if (remainingMs(deadline) == 0) return std::nullopt;
    collectStderr();
    ::usleep(5000);
  }
}

void ChildProcess::kill(int signal) {
  if (!exitStatus_) ::kill(pid_, signal);
}

std::string builtProgram(const std::string& name) {
  const char* dir = std::getenv("PROJECT_BINARY_DIR");
  if (!dir) throw std::runtime_error("PROJECT_BINARY_DIR is not set");
  return std::string(dir) + "/" + name;
}

}  // namespace testsupport

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// A real child process with pipes on its three standard streams, for tests that drive a program
// the way its host does. Standard error is collected in the background so the child never blocks
// on it. The child is killed and reaped when the object goes away.
class ChildProcess {
 public:
  // `environment` entries ("NAME=value") are added to this process's environment, replacing
  // inherited entries of the same name. The standard descriptors in `closedInChild` (0, 1, 2) are
  // left closed in the child instead of getting their pipe.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {},
               const std::vector<int>& closedInChild = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes bytes to the child's standard input in one write.
  void write(const std::string& bytes);
  void closeStdin();
  // Stops reading standard output for good: the child's next write into it fails.
  void closeStdout();

  // The next line of standard output without its line feed, or none when the timeout passes or
  // the stream ends first.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Every line that arrives within the window.
  std::vector<std::string> readLinesFor(std::chrono::milliseconds window);
  // All that standard output still holds until it ends (or the timeout passes).
  std::string readRestOfStdout(std::chrono::milliseconds timeout);

  // Standard error so far.
  std::string stderrText();

  // The exit status, or none when the child has not ended within the timeout. A child ended by a
  // signal reports 128 + the signal number.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  void kill(int signal);

 private:
  bool fillStdout(std::chrono::milliseconds timeout);
  void collectStderr();

  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  int stderrFd_ = -1;
  std::string stdoutBuffer_;
  bool stdoutEnded_ = false;
  std::string stderrBuffer_;
  std::optional<int> exitStatus_;
};

// The path of a program built by this project (the build directory is passed to the tests).
std::string builtProgram(const std::string& name);

}  // namespace testsupport

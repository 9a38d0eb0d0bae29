#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// Two in-memory files that stand in for standard output and standard error: a test hands their
// descriptors to what it builds and reads back exactly the bytes that were written.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  int stdoutFd() const { return stdoutFd_; }
  int stderrFd() const { return stderrFd_; }

  std::string stdoutText() const;
  std::string stderrText() const;
  // Each standard-output line parsed as JSON; a line that does not parse fails the test.
  std::vector<nlohmann::json> events() const;
  // Discards what was captured so far.
  void clear();

 private:
  int stdoutFd_;
  int stderrFd_;
};

}  // namespace testsupport

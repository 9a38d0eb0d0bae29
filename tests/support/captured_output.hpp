#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// Points the event channel's standard output and standard error at two in-memory files for the
// life of the object, so a test can read back exactly the bytes that were written.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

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

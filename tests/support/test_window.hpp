#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace testsupport {

// A window of the tools/test_window program on the given display. The constructor returns once
// the window is mapped and drawn; `command` returns once the X server has processed it.
class TestWindow {
 public:
  TestWindow(const std::string& display, const std::vector<std::string>& options);

  uint32_t id() const { return id_; }
  // Sends one command line ("move 10 20", "minimise", ...) and waits for its "ok".
  void command(const std::string& line);
  // Destroys the window and waits for the program to end.
  void close();

 private:
  ChildProcess process_;
  uint32_t id_ = 0;
};

}  // namespace testsupport

#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace testsupport {

// The test_window program on a given display: a window with known content that a test drives
// line by line ("content solid ff0000", "resize 800 600", "close", ...).
class TestWindowProcess {
 public:
  TestWindowProcess(const std::string& display, const std::vector<std::string>& arguments)
      : child_(builtProgram("tools/test_window"), arguments, {"DISPLAY=" + display}) {
    const auto line = child_.readLine(std::chrono::seconds(10));
    if (!line) throw std::runtime_error("test_window did not start: " + child_.stderrText());
    id_ = static_cast<uint32_t>(std::stoul(*line));
  }

  uint32_t id() const { return id_; }

  // Sends one command and waits until the server has it.
  void command(const std::string& text) {
    child_.write(text + "\n");
    const auto answer = child_.readLine(std::chrono::seconds(10));
    if (answer != "ok") throw std::runtime_error("test_window refused: " + text);
  }

  // Destroys the window and waits for the program to end.
  void close() {
    child_.write("close\n");
    child_.waitForExit(std::chrono::seconds(10));
  }

 private:
  ChildProcess child_;
  uint32_t id_ = 0;
};

}  // namespace testsupport

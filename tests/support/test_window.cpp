#include "support/test_window.hpp"

#include <stdexcept>

namespace testsupport {
namespace {

constexpr std::chrono::seconds kReplyTimeout{10};

}  // namespace

TestWindow::TestWindow(const std::string& display, const std::vector<std::string>& options)
    : process_(builtProgram("tools/test_window"), options, {"DISPLAY=" + display}) {
  const auto line = process_.readLine(kReplyTimeout);
  if (!line) throw std::runtime_error("test_window did not start: " + process_.stderrText());
  id_ = static_cast<uint32_t>(std::stoul(*line));
}

void TestWindow::command(const std::string& line) {
  process_.write(line + "\n");
  const auto reply = process_.readLine(kReplyTimeout);
  if (reply != "ok") {
    throw std::runtime_error("test_window: \"" + line + "\" answered " + reply.value_or("nothing"));
  }
}

void TestWindow::close() {
  command("close");
  process_.waitForExit(kReplyTimeout);
}

}  // namespace testsupport

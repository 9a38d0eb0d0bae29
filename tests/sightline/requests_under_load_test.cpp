// The sightline process on a private X server while commands pile up: capture starts are not
// queued behind OCR requests, and an X server that stops answering holds no command for long.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hostkit/frame_ring_layout.hpp"
#include "support/child_process.hpp"
#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RequestsUnderLoad : public ::testing::Test {
 protected:
  ~RequestsUnderLoad() override {
    if (serverStopped_) ::kill(server.serverPid(), SIGCONT);
    // sightline is killed with its capture running, which leaves the ring file in /tmp.
    if (sightline) {
      const std::string ring = hostkit::frame_ring::pathForProcess(sightline->pid());
      sightline.reset();
      std::error_code ignored;
      std::filesystem::remove(ring, ignored);
    }
  }

  // A call window with text in it, and sightline following it.
  void startCall() {
    window.emplace(server.display(),
                   testsupport::windowOptions("zoom", "Zoom Meeting", "1280x800", "0,0"));
    window->command("content text 14 dark Alice Johnson is presenting\\nChat - Leave");
    sightline.emplace(testsupport::builtProgram("sightline/sightline"),
                      std::vector<std::string>{}, server.environment());
    ASSERT_EQ(nextEvent(10s).value("event", ""), "ready");
    for (;;) {
      const json event = nextEvent(10s);
      ASSERT_FALSE(event.empty()) << "no call-detected";
      if (event["event"] == "call-detected") break;
    }
  }

  // The next event other than "geometry", or an empty object when none comes in time.
  json nextEvent(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return json::object();
      const auto line = sightline->readLine(left);
      if (!line) return json::object();
      const json event = json::parse(*line, nullptr, false);
      if (event.is_object() && event.value("event", "") != "geometry") return event;
    }
  }

  void send(const json& command) { sightline->write(command.dump() + "\n"); }
  void sendOcr(const std::string& reqId) {
    send({{"cmd", "ocr"}, {"reqId", reqId}, {"crop", {{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 800}}}});
  }

  void stopServer() {
    ASSERT_EQ(::kill(server.serverPid(), SIGSTOP), 0);
    serverStopped_ = true;
  }

  testsupport::XvfbServer server;
  std::optional<testsupport::TestWindow> window;
  std::optional<testsupport::ChildProcess> sightline;

 private:
  bool serverStopped_ = false;
};

TEST_F(RequestsUnderLoad, ACaptureStartIsNotQueuedBehindOcrRequests) {
  ASSERT_NO_FATAL_FAILURE(startCall());
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) sendOcr("r" + std::to_string(i));
  const auto sent = Clock::now();
  send({{"cmd", "start-capture"}, {"windowId", window->id()}});

  int answeredBefore = 0;
  for (;;) {
    const json event = nextEvent(60s);
    ASSERT_FALSE(event.empty()) << "no capture-started; standard error: "
                                << sightline->stderrText();
    if (event["event"] == "capture-started") break;
    ASSERT_EQ(event["event"], "ocr-result") << event.dump();
    ++answeredBefore;
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  EXPECT_LT(waited, 2s) << answeredBefore << " OCR results came first";
  EXPECT_LT(answeredBefore, kRequests / 2);
}

TEST_F(RequestsUnderLoad, AStoppedServerHoldsOcrButNoCaptureCommand) {
  ASSERT_NO_FATAL_FAILURE(startCall());
  ASSERT_NO_FATAL_FAILURE(stopServer());
  for (int i = 0; i < 4; ++i) sendOcr("r" + std::to_string(i));
  send({{"cmd", "start-capture"}, {"windowId", window->id()}});

  // Every request is answered once its X requests run out of time: the OCR requests with empty
  // results, the capture with its error.
  int emptyResults = 0;
  bool captureAnswered = false;
  while (emptyResults < 4 || !captureAnswered) {
    const json event = nextEvent(30s);
    ASSERT_FALSE(event.empty()) << emptyResults << " OCR results; capture answered "
                                << captureAnswered;
    if (event["event"] == "ocr-result") {
      EXPECT_EQ(event["text"], "");
      ++emptyResults;
    } else {
      EXPECT_EQ(event, (json{{"event", "error"},
                             {"msg", "capture: window " + std::to_string(window->id()) +
                                         " not found"}}));
      captureAnswered = true;
    }
  }

  // A stop of a capture whose start is under way, and a command after it, are handled at once.
  for (int i = 0; i < 4; ++i) sendOcr("late" + std::to_string(i));
  send({{"cmd", "start-capture"}, {"windowId", window->id()}});
  send({{"cmd", "stop-capture"}});
  send({{"cmd", "no-such-command"}});
  const auto sent = Clock::now();
  // Other answers may come first: the late start-capture may fail before its stop is read.
  while (nextEvent(30s).value("msg", "") != "unknown cmd: no-such-command") {
    ASSERT_LT(Clock::now() - sent, 30s) << "the command after stop-capture got no answer";
  }
  EXPECT_LT(Clock::now() - sent, 1s);

  ::kill(server.serverPid(), SIGCONT);
  sightline->closeStdin();
  EXPECT_EQ(sightline->waitForExit(10s), 0);
}

}  // namespace

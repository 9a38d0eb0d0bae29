#include "support/wayland_call_checks.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace testsupport {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

const char* const kMeetPage = R"(<!doctype html>
<html><head><title>Meet - abc-defg-hij</title><style>
body { margin: 0; background: #fff; }
#red { position: absolute; left: 0; top: 0; width: 50%; height: 300px; background: #f00; }
#blue { position: absolute; left: 50%; top: 0; width: 50%; height: 300px; background: #00f; }
#text { position: absolute; left: 40px; top: 330px; font: 48px sans-serif; color: #000; }
#strip { position: absolute; left: 0; top: 440px; width: 100%; height: 60px; }
</style></head><body>
<div id="red"></div><div id="blue"></div>
<div id="text">Quarterly budget review</div><div id="strip"></div>
<script>
let on = false;
setInterval(() => {
  on = !on;
  document.getElementById('strip').style.background = on ? '#0f0' : '#ff0';
}, 100);
</script></body></html>)";

std::string stillMeetPage() {
  std::string still = kMeetPage;
  const size_t script = still.find("<script>");
  still.erase(script, still.find("</script>") + 9 - script);
  return still;
}

RunningSightline::RunningSightline(const std::string& program,
                                   const std::vector<std::string>& arguments)
    : process_(std::make_unique<ChildProcess>(program, arguments)) {
  const auto ready = next("ready");
  EXPECT_FALSE(ready.is_null()) << process_->stderrText();
}

RunningSightline::~RunningSightline() {
  process_->closeStdin();
  process_->waitForExit(10s);
}

void RunningSightline::send(const json& command) { process_->write(command.dump() + "\n"); }

json RunningSightline::next(const std::string& name, std::chrono::milliseconds timeout) {
  return nextWhere([&](const json& event) { return event["event"] == name; }, timeout);
}

json RunningSightline::captureStop() {
  return nextWhere([](const json& event) {
    return event["event"] == "error" &&
           event["msg"].get<std::string>().rfind("capture stopped: ", 0) == 0;
  });
}

std::string RunningSightline::captureDetectedCall() {
  const json detected = next("call-detected");
  EXPECT_FALSE(detected.is_null()) << stderrText();
  if (detected.is_null()) return {};
  send({{"cmd", "start-capture"}, {"windowId", detected["windowId"]}});
  const json started = next("capture-started");
  EXPECT_FALSE(started.is_null()) << stderrText();
  return started.is_null() ? std::string() : started["shm"].get<std::string>();
}

bool nearFrame(const json& bounds, const json& frame, int tolerance) {
  return std::abs(bounds["x"].get<int>() - frame["x"].get<int>()) <= tolerance &&
         std::abs(bounds["y"].get<int>() - frame["y"].get<int>()) <= tolerance &&
         std::abs(bounds["w"].get<int>() - frame["width"].get<int>()) <= tolerance &&
         std::abs(bounds["h"].get<int>() - frame["height"].get<int>()) <= tolerance;
}

std::optional<RingFrame> newestFrame(const RingFile& ring) {
  const uint32_t count = ring.frameCount();
  if (count == 0) return std::nullopt;
  RingFrame frame;
  frame.width = ring.width();
  frame.height = ring.height();
  frame.number = count;
  const auto writeIndex = static_cast<uint32_t>(ring.writeIndex());
  frame.pixels = ring.slot(hostkit::frame_ring::newestSlot(writeIndex));
  // The writer fills the two other slots first and starts on this one only after publishing the
  // second of those frames: one new frame during a slow copy leaves it whole.
  if (ring.frameCount() - count > 1) return std::nullopt;  // overwritten meanwhile
  return frame;
}

std::optional<int64_t> pageTopRow(const RingFrame& frame) {
  for (int64_t y = 0; y < frame.height; ++y) {
    if (near(frame.at(frame.width / 4, y), kPageRed, 8) &&
        near(frame.at(frame.width * 3 / 4, y), kPageBlue, 8)) {
      return y;
    }
  }
  return std::nullopt;
}

std::optional<RingFrame> waitForPageFrame(const RingFile& ring, uint32_t after) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    const auto frame = newestFrame(ring);
    if (frame && frame->number > after && pageTopRow(*frame)) return frame;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

bool waitUntilGone(const std::string& path) {
  const auto deadline = Clock::now() + 10s;
  while (std::filesystem::exists(path) && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  return !std::filesystem::exists(path);
}

}  // namespace testsupport

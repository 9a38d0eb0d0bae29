// Both host readers against a live sightline capture on a private X server: the window changes
// colour as fast as the X server takes it, so the writer runs at its full frame rate, and every
// frame either reader accepts must be one colour.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hostkit/frame_ring_reader.hpp"
#include "support/child_process.hpp"
#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ChildProcess;

// The first event of that name, skipping others; null when none comes in time.
json nextEvent(ChildProcess& process, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto line = process.readLine(100ms);
    if (!line) continue;
    const json event = json::parse(*line);
    if (event["event"] == name) return event;
  }
  return nullptr;
}

TEST(LiveCaptureTest, ReadersNeverAcceptATornFrameWhileTheWindowChangesFlatOut) {
  testsupport::XvfbServer server;
  ChildProcess sightline(testsupport::builtProgram("sightline/sightline"), {},
                         server.environment());
  ASSERT_FALSE(nextEvent(sightline, "ready").is_null());
  // 1280x720 is captured unscaled, so each frame of a solid window is exactly one colour.
  testsupport::TestWindow window(server.display(), {"--class", "zoom", "--title", "Zoom Meeting",
                                                    "--size", "1280x720", "--solid", "ff0000"});
  sightline.write(json({{"cmd", "start-capture"}, {"windowId", window.id()}}).dump() + "\n");
  const json started = nextEvent(sightline, "capture-started");
  ASSERT_FALSE(started.is_null());
  const std::string path = started["shm"];
  // A sightline killed while capturing cannot remove its ring file: the test stops the capture as
  // a host does, and removes the file itself when an assertion fails first.
  struct RemoveRing {
    std::string path;
    ~RemoveRing() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } removeRing{path};
  const hostkit::FrameSize size{started["width"], started["height"]};
  ASSERT_EQ(size.width, 1280);
  ASSERT_EQ(size.height, 720);

  std::atomic<bool> painting{true};
  std::thread painter([&] {
    const char* colours[] = {"ff0000", "00ff00", "0000ff", "ffff00", "00ffff", "ff00ff"};
    for (int i = 0; painting; ++i) window.command(std::string("content solid ") + colours[i % 6]);
  });

  const std::string readerScript = std::string(SOURCE_DIR) + "/tests/hostkit/read_live_ring.py";
  ChildProcess pythonReader(PYTHON3,
                            {readerScript, std::string(SOURCE_DIR) + "/hostkit", path,
                             std::to_string(size.width), std::to_string(size.height), "3"});

  auto opened = hostkit::FrameRingReader::open(path, size);
  ASSERT_TRUE(opened.reader) << opened.error;
  std::vector<uint8_t> pixels;
  hostkit::FrameId last;
  int copied = 0, torn = 0;
  std::set<uint32_t> colours;
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    if (opened.reader->readNewest(pixels, last) != hostkit::ReadStatus::copied) continue;
    ++copied;
    const auto* words = reinterpret_cast<const uint32_t*>(pixels.data());
    colours.insert(words[0]);
    for (size_t i = 1; i < pixels.size() / 4; ++i) {
      if (words[i] != words[0]) {
        ++torn;
        break;
      }
    }
  }
  const auto pythonSummary = pythonReader.readLine(10s);
  painting = false;
  painter.join();

  EXPECT_EQ(torn, 0) << "of " << copied << " frames";
  EXPECT_GT(copied, 20);
  EXPECT_GE(colours.size(), 3u) << "the window did not change while the reader read";
  ASSERT_TRUE(pythonSummary) << pythonReader.stderrText();
  const json summary = json::parse(*pythonSummary);
  EXPECT_EQ(summary["torn"], 0) << summary.dump();
  EXPECT_GT(summary["copied"], 20) << summary.dump();
  EXPECT_GE(summary["colours"], 3) << summary.dump();
  EXPECT_EQ(pythonReader.waitForExit(5s), 0);

  sightline.write(json({{"cmd", "stop-capture"}}).dump() + "\n");
  sightline.closeStdin();
  EXPECT_EQ(sightline.waitForExit(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(path)) << "stop-capture left the ring behind";
}

}  // namespace

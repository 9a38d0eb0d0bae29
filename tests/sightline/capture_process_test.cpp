// sightline as the host runs it, on a private X server: start-capture, the ring file a reader maps,
// stop-capture, a call window that closes, and a capture replaced by the next.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/ring_file.hpp"
#include "support/test_window.hpp"
#include "support/x11_pixels.hpp"
#include "support/xvfb_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Rgb;
using testsupport::RingFile;
using testsupport::TestWindow;
namespace fs = std::filesystem;

const Rgb kRed{0xff, 0, 0, 0xff};
const Rgb kGreen{0, 0xff, 0, 0xff};
const Rgb kBlue{0, 0, 0xff, 0xff};
const Rgb kWhite{0xff, 0xff, 0xff, 0xff};

// A pixel of the newest frame in the ring, read as the host would.
std::optional<Rgb> newestPixel(const RingFile& ring, int64_t x, int64_t y) {
  if (ring.frameCount() == 0) return std::nullopt;
  const int64_t stride = ring.stride();
  const int64_t slot = hostkit::frame_ring::newestSlot(static_cast<uint32_t>(ring.writeIndex()));
  const auto bytes = ring.bytes(
      hostkit::frame_ring::slotOffset(slot, stride, ring.height()) + y * stride + x * 4, 4);
  if (bytes.size() != 4) return std::nullopt;
  return testsupport::bgraAt(bytes.data(), 4, 0, 0);
}

bool waitForNewestPixel(const RingFile& ring, int64_t x, int64_t y, Rgb colour) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto pixel = newestPixel(ring, x, y);
    if (pixel && testsupport::near(*pixel, colour)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// True once nothing is at the path, within a few seconds.
bool waitUntilGone(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return !fs::exists(path);
}

class CaptureProcessTest : public ::testing::Test {
 protected:
  CaptureProcessTest()
      : sightline(testsupport::builtProgram("sightline/sightline"), {}, server.environment()),
        ringPath(hostkit::frame_ring::pathForProcess(sightline.pid())) {
    EXPECT_EQ(nextEvent("ready"), json({{"event", "ready"}}));
  }
  ~CaptureProcessTest() override { fs::remove(ringPath); }

  // The next event of that name, skipping others; null when none comes in time.
  json nextEvent(const std::string& name, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = sightline.readLine(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                std::chrono::steady_clock::now()));
      if (!line) break;
      const json event = json::parse(*line);
      seen.push_back(event);
      if (event["event"] == name) return event;
    }
    return nullptr;
  }

  // A call window: the poller follows it, and its content is one colour.
  TestWindow callWindow(const std::string& colour, const std::string& size) {
    return TestWindow(server.display(), {"--class", "zoom", "--title", "Zoom Meeting",
                                                "--solid", colour, "--size", size});
  }

  void startCapture(uint32_t windowId) {
    sightline.write(json({{"cmd", "start-capture"}, {"windowId", windowId}}).dump() + "\n");
  }

  testsupport::XvfbServer server;
  testsupport::ChildProcess sightline;
  const std::string ringPath;
  std::vector<json> seen;
};

TEST_F(CaptureProcessTest, TheRingFollowsTheWindowUntilStopCapture) {
  auto window = callWindow("ff0000", "1280x800");
  startCapture(window.id());
  const json started = nextEvent("capture-started");
  EXPECT_EQ(started, json({{"event", "capture-started"},
                           {"windowId", window.id()},
                           {"shm", ringPath},
                           {"width", 1152},
                           {"height", 720},
                           {"slots", 3}}));
  RingFile ring(ringPath);
  ASSERT_TRUE(ring.isOpen());
  EXPECT_EQ(ring.size(), 64 + 3 * 1152 * 4 * 720);
  ASSERT_TRUE(waitForNewestPixel(ring, 576, 360, kRed))
      << newestPixel(ring, 576, 360).value_or(Rgb{}) << " frames " << ring.frameCount();

  const uint32_t before = ring.frameCount();
  window.command("content solid 0000ff");
  ASSERT_TRUE(waitForNewestPixel(ring, 576, 360, kBlue));
  EXPECT_GT(ring.frameCount(), before);

  std::this_thread::sleep_for(1s);
  const uint32_t still = ring.frameCount();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(ring.frameCount(), still) << "frames written for a window that did not change";

  TestWindow cover(server.display(), {"--solid", "ffffff", "--size", "1280x800"});
  cover.command("raise");
  window.command("content solid 00ff00");
  ASSERT_TRUE(waitForNewestPixel(ring, 576, 360, kGreen)) << "covered window not captured";
  EXPECT_TRUE(testsupport::near(newestPixel(ring, 5, 5).value_or(Rgb{}), kGreen));

  sightline.write("{\"cmd\":\"stop-capture\"}\n");
  EXPECT_TRUE(waitUntilGone(ringPath));
  for (const json& event : seen) EXPECT_NE(event["event"], "error") << event.dump();
}

// A window larger than any screen: the X server would hold a copy of all of it (4 GiB at
// 32767x32767) and no frame would ever come. The start fails at once and leaves no ring file.
TEST_F(CaptureProcessTest, AWindowLargerThanAnyScreenFailsTheStart) {
  auto window = callWindow("ff0000", "32767x32767");
  startCapture(window.id());
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "capture: start failed window 0x%x is 32767x32767 pixels, too large to capture",
                window.id());
  EXPECT_EQ(nextEvent("error"), json({{"event", "error"}, {"msg", expected}}));
  for (const json& event : seen) EXPECT_NE(event["event"], "capture-started");
  EXPECT_TRUE(waitUntilGone(ringPath));
}

TEST_F(CaptureProcessTest, AClosedCallWindowEndsTheCallAndRemovesTheRing) {
  auto window = callWindow("ff0000", "1280x800");
  ASSERT_EQ(nextEvent("call-detected")["windowId"], window.id());
  startCapture(window.id());
  ASSERT_FALSE(nextEvent("capture-started").is_null());
  ASSERT_TRUE(fs::exists(ringPath));
  window.close();
  EXPECT_FALSE(nextEvent("call-ended").is_null());
  EXPECT_TRUE(waitUntilGone(ringPath));
}

TEST_F(CaptureProcessTest, ASecondStartCaptureReplacesTheFirst) {
  auto first = callWindow("ff0000", "1280x800");
  auto second = TestWindow(server.display(), {"--solid", "0000ff", "--size", "640x480"});
  startCapture(first.id());
  ASSERT_FALSE(nextEvent("capture-started").is_null());
  startCapture(second.id());
  const json started = nextEvent("capture-started");
  EXPECT_EQ(started["windowId"], second.id());
  EXPECT_EQ(started["width"], 640);
  EXPECT_EQ(started["height"], 480);

  RingFile ring(ringPath);
  EXPECT_EQ(ring.width(), 640);
  EXPECT_EQ(ring.size(), 64 + 3 * 640 * 4 * 480);
  ASSERT_TRUE(waitForNewestPixel(ring, 320, 240, kBlue));
  first.command("content solid 00ff00");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(newestPixel(ring, 320, 240), kBlue) << "the first capture still writes";
}

// A flat window arrives in the ring as exactly its colour, at a scale that maps two rows to one
// and at one that does not: no filter darkens white or grey, and every pixel is opaque.
TEST_F(CaptureProcessTest, AFlatWindowFillsTheRingWithExactlyItsColour) {
  struct Case {
    std::string size;
    int width, height;
  };
  const Case sizes[] = {{"1280x800", 1152, 720}, {"960x1440", 480, 720}};
  const std::pair<std::string, uint8_t> colours[] = {
      {"ffffff", 0xff}, {"000000", 0x00}, {"808080", 0x80}};
  for (const Case& c : sizes) {
    for (const auto& [colour, level] : colours) {
      SCOPED_TRACE(c.size + " " + colour);
      auto window = callWindow(colour, c.size);
      startCapture(window.id());
      const json started = nextEvent("capture-started");
      ASSERT_EQ(started["width"], c.width);
      ASSERT_EQ(started["height"], c.height);
      RingFile ring(ringPath);
      const Rgb expected{level, level, level, 0xff};
      ASSERT_TRUE(waitForNewestPixel(ring, c.width / 2, c.height / 2, expected));
      std::this_thread::sleep_for(300ms);  // a frame of a window still being drawn is replaced

      const auto pixels = ring.newestSlot();
      ASSERT_EQ(pixels.size(), static_cast<size_t>(c.width * 4 * c.height));
      int64_t wrong = 0;
      std::optional<int64_t> firstWrong;
      for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] != (i % 4 == 3 ? 0xff : level)) {
          ++wrong;
          if (!firstWrong) firstWrong = static_cast<int64_t>(i);
        }
      }
      EXPECT_EQ(wrong, 0) << "first wrong byte " << firstWrong.value_or(-1) << " holds "
                          << int(pixels[static_cast<size_t>(firstWrong.value_or(0))]);
      sightline.write("{\"cmd\":\"stop-capture\"}\n");
      ASSERT_TRUE(waitUntilGone(ringPath));
    }
  }
}

// Real programs under a real window manager: an xterm in a call's place that prints all the time,
// then a second xterm over it. Frames come from the uncovered xterm itself at first and, once it is
// covered, from its off-screen copy; none may carry the cover's white.
TEST(CaptureOfRealClientsTest, AnXtermCoveredByAnotherKeepsArrivingWithItsOwnPixels) {
  testsupport::XvfbServer server({.windowManager = true});
  // Red text on red: every pixel of the xterm is red whatever it prints.
  testsupport::ChildProcess call("/usr/bin/xterm",
                                 {"-class", "zoom", "-T", "Zoom Meeting", "-bg", "red", "-fg",
                                  "red", "-cr", "red", "-geometry", "100x30+0+0", "-e", "sh", "-c",
                                  "while :; do date; sleep 0.05; done"},
                                 server.environment());
  testsupport::ChildProcess sightline(testsupport::builtProgram("sightline/sightline"), {},
                                      server.environment());
  const auto nextEvent = [&](const std::string& name) -> json {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = sightline.readLine(1s);
      if (!line) continue;
      const json event = json::parse(*line);
      if (event["event"] == name) return event;
    }
    return nullptr;
  };
  const json detected = nextEvent("call-detected");
  ASSERT_FALSE(detected.is_null()) << "the xterm was not taken for a call";
  sightline.write(json({{"cmd", "start-capture"}, {"windowId", detected["windowId"]}}).dump() +
                  "\n");
  const json started = nextEvent("capture-started");
  ASSERT_FALSE(started.is_null());
  const std::string ringPath = started["shm"];
  RingFile ring(ringPath);
  const int64_t x = started["width"].get<int64_t>() / 2;
  const int64_t y = started["height"].get<int64_t>() / 2;
  ASSERT_TRUE(waitForNewestPixel(ring, x, y, kRed));

  testsupport::ChildProcess cover("/usr/bin/xterm",
                                  {"-bg", "white", "-fg", "white", "-geometry", "100x30+0+0", "-e",
                                   "sleep", "60"},
                                  server.environment());
  // The screen shows the cover where the ring's pixel is, as ffmpeg's screen grabber reads it.
  const auto screenPixel = [&]() -> std::optional<Rgb> {
    const std::string command =
        "ffmpeg -nostdin -loglevel quiet -f x11grab -video_size 1x1 -i " + server.display() +
        "+" + std::to_string(detected["bounds"]["x"].get<int64_t>() + x) + "," +
        std::to_string(detected["bounds"]["y"].get<int64_t>() + y) +
        " -frames:v 1 -f rawvideo -pix_fmt rgb24 -";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    uint8_t rgb[3] = {};
    const size_t read = std::fread(rgb, 1, 3, pipe);
    ::pclose(pipe);
    if (read != 3) return std::nullopt;
    return Rgb{rgb[0], rgb[1], rgb[2], 0xff};
  };
  const auto coverUp = std::chrono::steady_clock::now() + 5s;
  const std::optional<Rgb> white(kWhite);
  while (screenPixel() != white && std::chrono::steady_clock::now() < coverUp) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(screenPixel(), white) << "the second xterm does not cover the first";

  // Two seconds of the covered xterm's frames, each as the host would read the newest.
  const auto until = std::chrono::steady_clock::now() + 2s;
  const uint32_t before = ring.frameCount();
  while (std::chrono::steady_clock::now() < until) {
    const auto pixel = newestPixel(ring, x, y);
    ASSERT_TRUE(pixel);
    ASSERT_TRUE(testsupport::near(*pixel, kRed)) << *pixel << " after "
                                                 << ring.frameCount() - before << " frames";
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GT(ring.frameCount() - before, 10u) << "the covered xterm stopped arriving";
  sightline.write("{\"cmd\":\"stop-capture\"}\n");
  EXPECT_TRUE(waitUntilGone(ringPath));
}

}  // namespace

// Start and stop captures over and over while frames pour in from the stream's own thread. Run
// under ThreadSanitizer, this finds races between the frame handler, the start sequence and stop.
#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_fixture.hpp"

namespace {

using sightline::PlatformResult;
using sightline::ShareableContent;

int openDescriptorCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

class CaptureStressTest : public testsupport::CaptureFixture {};

TEST_F(CaptureStressTest, StartStopCyclesWithFramesArrivingLeaveNoRingAndNoDescriptor) {
  constexpr int64_t kWidth = 320;
  constexpr int64_t kHeight = 200;
  std::vector<uint8_t> pixels(kWidth * 4 * kHeight, 0x33);
  sightline::FrameView frame;
  frame.baseAddress = pixels.data();
  frame.bytesPerRow = kWidth * 4;
  frame.width = kWidth;
  frame.height = kHeight;

  screen.onShareableContent = [](bool) {
    ShareableContent content;
    content.windows.push_back(fakes::window(42, {0, 0, kWidth, kHeight}, "zoom", "Meeting"));
    return PlatformResult<ShareableContent>::success(content);
  };
  screen.onMakeWindowStream = [&](const sightline::WindowInfo&,
                                  const sightline::StreamConfiguration&) {
    return PlatformResult<std::unique_ptr<sightline::WindowStream>>::success(
        std::make_unique<fakes::StreamingFakeWindowStream>(frame));
  };

  const int descriptorsBefore = openDescriptorCount();
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> pause(0, 3000);
  int started = 0;
  for (int cycle = 0; cycle < 300; ++cycle) {
    auto controller = startCapture(42);
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    controller->stop();
    // Sometimes let the abandoned start sequence finish before the next one, sometimes not.
    if (cycle % 3 == 0) drain();
    if (cycle % 50 == 0) {
      drain();
      started = static_cast<int>(output.events().size());
    }
  }
  drain();

  EXPECT_FALSE(std::filesystem::exists(ringPath));
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
  for (const auto& event : output.events()) {
    EXPECT_EQ(event["event"], "capture-started") << event.dump();
  }
  EXPECT_GT(started, 0) << "no cycle ever got its capture running";
}

}  // namespace

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "sightline/platform/x11/x11_screen_capture.hpp"
#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"
#include "support/x11_pixels.hpp"

namespace {

using sightline::StreamConfiguration;
using sightline::WindowInfo;
using testsupport::pixelAt;
using testsupport::Rgb;

class X11StillImageTest : public ::testing::Test {
 protected:
  static WindowInfo windowWithId(uint32_t id) {
    WindowInfo info;
    info.windowID = id;
    return info;
  }

  testsupport::XvfbServer server;
  sightline::X11ScreenCapture capture{server.display()};
};

TEST_F(X11StillImageTest, GrabsTheWindowScaledToTheConfiguredSize) {
  testsupport::TestWindow window(server.display(),
                                        {"--pattern", "--size", "400x300", "--position", "50,40"});
  StreamConfiguration configuration;
  configuration.width = 200;
  configuration.height = 150;
  const auto image = capture.captureStillImage(windowWithId(window.id()), configuration);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 200);
  EXPECT_EQ(image->height, 150);
  EXPECT_EQ(image->bytesPerRow, 800);
  ASSERT_EQ(image->pixels.size(), 200u * 150 * 4);
  EXPECT_EQ(pixelAt(image.value(), 50, 37), (Rgb{0xff, 0, 0, 0xff}));
  EXPECT_EQ(pixelAt(image.value(), 150, 37), (Rgb{0, 0xff, 0, 0xff}));
  EXPECT_EQ(pixelAt(image.value(), 50, 112), (Rgb{0, 0, 0xff, 0xff}));
  EXPECT_EQ(pixelAt(image.value(), 150, 112), (Rgb{0xff, 0xff, 0xff, 0xff}));
}

TEST_F(X11StillImageTest, ACoveredWindowIsStillGrabbedWhole) {
  testsupport::TestWindow below(server.display(),
                                       {"--solid", "2040c0", "--size", "300x200", "--position", "0,0"});
  testsupport::TestWindow above(server.display(),
                                       {"--solid", "ffff00", "--size", "300x200", "--position", "0,0"});
  above.command("raise");
  StreamConfiguration configuration;
  configuration.width = 300;
  configuration.height = 200;
  const auto image = capture.captureStillImage(windowWithId(below.id()), configuration);
  ASSERT_TRUE(image) << image.error();
  for (int64_t x : {5, 150, 295}) {
    EXPECT_EQ(pixelAt(image.value(), x, 100), (Rgb{0x20, 0x40, 0xc0, 0xff})) << x;
  }
}

TEST_F(X11StillImageTest, MissingAndHiddenWindowsFailWithADescription) {
  const auto missing = capture.captureStillImage(windowWithId(0x7ffff), StreamConfiguration{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "window 0x7ffff does not exist");

  testsupport::TestWindow window(server.display(), {"--size", "100x100"});
  window.command("unmap");
  const auto hidden = capture.captureStillImage(windowWithId(window.id()), StreamConfiguration{});
  ASSERT_FALSE(hidden);
  EXPECT_NE(hidden.error().find("is not viewable"), std::string::npos) << hidden.error();
}

// The window's own size is grabbed: one larger than any screen would cost the X server a copy of
// all of it (4 GiB at 32767x32767), and the reply as much again.
TEST_F(X11StillImageTest, AWindowLargerThanAnyScreenFailsWithADescription) {
  testsupport::TestWindow window(server.display(), {"--size", "32767x32767"});
  const auto image = capture.captureStillImage(windowWithId(window.id()), StreamConfiguration{});
  ASSERT_FALSE(image);
  char expected[96];
  std::snprintf(expected, sizeof expected, "window 0x%x is 32767x32767 pixels, too large to capture",
                window.id());
  EXPECT_EQ(image.error(), expected);
}

TEST(X11StillImageNoServer, NoServerFailsWithoutPrinting) {
  sightline::X11ScreenCapture capture(":4093");
  testing::internal::CaptureStderr();
  const auto image = capture.captureStillImage(WindowInfo{}, StreamConfiguration{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "cannot connect to the X server");
}

TEST_F(X11StillImageTest, AStoppedServerFailsTheImageAndALaterImageWorks) {
  testsupport::TestWindow window(server.display(), {"--solid", "00ff00", "--size", "200x100"});
  ASSERT_EQ(::kill(server.serverPid(), SIGSTOP), 0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(capture.captureStillImage(windowWithId(window.id()), {})) << attempt;
  }
  ASSERT_EQ(::kill(server.serverPid(), SIGCONT), 0);
  bool grabbed = false;
  for (int attempt = 0; attempt < 50 && !grabbed; ++attempt) {
    const auto image = capture.captureStillImage(windowWithId(window.id()), {});
    grabbed = image.ok();
    if (grabbed) {
      EXPECT_EQ(pixelAt(image.value(), 100, 50), (Rgb{0, 0xff, 0, 0xff}));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_TRUE(grabbed) << "no image after the server went on";
}

}  // namespace

#include "sightline/platform/x11/x11_window_stream.hpp"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "sightline/platform/x11/x11_screen_capture.hpp"
#include "support/test_window.hpp"
#include "support/x11_pixels.hpp"
#include "support/xvfb_server.hpp"

namespace {

using namespace std::chrono_literals;
using sightline::StreamConfiguration;
using testsupport::Rgb;
using testsupport::TestWindow;

// Keeps a copy of every frame and the stop error, and lets a test wait for them.
class RecordingOutput : public sightline::StreamOutput {
 public:
  void streamDidOutputFrame(const sightline::FrameView& frame) override {
    std::lock_guard lock(mutex_);
    ++frames_;
    width_ = frame.width;
    height_ = frame.height;
    if (frame.writer) {
      bytesPerRow_ = frame.width * 4;
      last_.assign(static_cast<size_t>(bytesPerRow_ * frame.height), 0);
      frame.writer->writePixels(last_.data(), bytesPerRow_);
    } else {
      bytesPerRow_ = frame.bytesPerRow;
      last_.assign(frame.baseAddress, frame.baseAddress + frame.bytesPerRow * frame.height);
    }
    if (watched_) seen_.push_back(testsupport::bgraAt(last_.data(), bytesPerRow_, watched_->first,
                                                      watched_->second));
    changed_.notify_all();
  }
  void streamDidStopWithError(const std::string& description) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(description);
    changed_.notify_all();
  }

  int frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Keeps the colour at (x, y) of every frame from now on.
  void watch(int64_t x, int64_t y) {
    std::lock_guard lock(mutex_);
    watched_ = {x, y};
  }
  std::vector<Rgb> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  Rgb pixel(int64_t x, int64_t y) {
    std::lock_guard lock(mutex_);
    return testsupport::bgraAt(last_.data(), bytesPerRow_, x, y);
  }
  std::pair<int64_t, int64_t> size() {
    std::lock_guard lock(mutex_);
    return {width_, height_};
  }

  // True once the newest frame shows `colour` at (x, y), within the timeout.
  bool waitForPixel(int64_t x, int64_t y, Rgb colour, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return frames_ > 0 && testsupport::bgraAt(last_.data(), bytesPerRow_, x, y) == colour;
    });
  }
  bool waitForError(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !errors_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int frames_ = 0;
  int64_t width_ = 0, height_ = 0, bytesPerRow_ = 0;
  std::vector<uint8_t> last_;
  std::vector<std::string> errors_;
  std::optional<std::pair<int64_t, int64_t>> watched_;
  std::vector<Rgb> seen_;
};

const Rgb kRed{0xff, 0, 0, 0xff};
const Rgb kGreen{0, 0xff, 0, 0xff};
const Rgb kBlue{0, 0, 0xff, 0xff};
const Rgb kWhite{0xff, 0xff, 0xff, 0xff};

class X11WindowStreamTest : public ::testing::Test {
 protected:
  // A running stream of the window at the given size, delivering to `output`.
  std::unique_ptr<sightline::WindowStream> startStream(uint32_t window, int64_t width,
                                                       int64_t height,
                                                       int32_t minimumFrameIntervalValue = 1) {
    StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.minimumFrameIntervalValue = minimumFrameIntervalValue;
    sightline::WindowInfo info;
    info.windowID = window;
    auto made = capture.makeWindowStream(info, configuration);
    EXPECT_TRUE(made) << made.error();
    auto stream = std::move(made.value());
    EXPECT_TRUE(stream->addStreamOutput(output));
    const auto started = stream->startCapture();
    EXPECT_TRUE(started) << started.error();
    return stream;
  }

  // A solid red 320x240 window streamed at its own size, once its first frame has arrived.
  std::unique_ptr<sightline::WindowStream> streamRedWindow() {
    redWindow.emplace(server.display(),
                      std::vector<std::string>{"--solid", "ff0000", "--size", "320x240"});
    auto stream = startStream(redWindow->id(), 320, 240);
    EXPECT_TRUE(output->waitForPixel(10, 10, kRed));
    return stream;
  }

  testsupport::XvfbServer server;
  std::optional<TestWindow> redWindow;
  sightline::X11ScreenCapture capture{server.display()};
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
};

TEST_F(X11WindowStreamTest, TheFirstFrameComesAtOnceScaledToTheConfiguredSize) {
  TestWindow window(server.display(), {"--pattern", "--size", "400x300"});
  auto stream = startStream(window.id(), 200, 150);
  ASSERT_TRUE(output->waitForPixel(50, 37, kRed));
  EXPECT_EQ(output->size(), (std::pair<int64_t, int64_t>{200, 150}));
  EXPECT_EQ(output->pixel(150, 37), kGreen);
  EXPECT_EQ(output->pixel(50, 112), kBlue);
  EXPECT_EQ(output->pixel(150, 112), kWhite);
  stream->stopCapture();
}

TEST_F(X11WindowStreamTest, FramesFollowChangesAndStopWhenTheWindowIsStill) {
  auto stream = streamRedWindow();
  redWindow->command("content solid 0000ff");
  ASSERT_TRUE(output->waitForPixel(10, 10, kBlue));

  std::this_thread::sleep_for(1s);  // let the last repaint's frames through
  const int settled = output->frames();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(output->frames(), settled) << "an unchanged window produced frames";
  stream->stopCapture();
}

TEST_F(X11WindowStreamTest, AWindowChangingAllTheTimeIsGrabbedAtMost30TimesASecond) {
  auto stream = streamRedWindow();
  const int before = output->frames();
  const auto start = std::chrono::steady_clock::now();
  int changes = 0;
  while (std::chrono::steady_clock::now() - start < 2s) {
    redWindow->command(changes++ % 2 ? "content solid ff0000" : "content solid 00ff00");
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int frames = output->frames() - before;
  ASSERT_GT(changes, 100) << "the window did not change often enough to test the cap";
  EXPECT_LE(frames, 30 * seconds + 2);
  EXPECT_GE(frames, 10 * seconds) << "far fewer frames than changes and the cap allow";
  stream->stopCapture();
}

// While nothing covers the window, frames come from the window on the screen; once something
// does, from its off-screen copy. No frame may show the window that covers it.
TEST_F(X11WindowStreamTest, ACoveredWindowIsStillCapturedWithItsOwnPixels) {
  TestWindow window(server.display(), {"--solid", "ff0000", "--size", "300x200"});
  auto stream = startStream(window.id(), 300, 200);
  ASSERT_TRUE(output->waitForPixel(150, 100, kRed));
  output->watch(150, 100);
  TestWindow cover(server.display(), {"--solid", "ffffff", "--size", "300x200"});
  cover.command("raise");
  window.command("content solid 00ff00");
  ASSERT_TRUE(output->waitForPixel(150, 100, kGreen));
  for (int64_t x : {2, 150, 297}) EXPECT_EQ(output->pixel(x, 100), kGreen) << x;
  for (const Rgb& colour : output->seen()) EXPECT_NE(colour, kWhite);
  stream->stopCapture();
}

TEST_F(X11WindowStreamTest, AWindowCoveredBeforeTheStartNeverShowsWhatCoversIt) {
  TestWindow window(server.display(), {"--solid", "ff0000", "--size", "300x200"});
  TestWindow cover(server.display(), {"--solid", "ffffff", "--size", "200x200"});
  cover.command("raise");
  output->watch(50, 100);
  auto stream = startStream(window.id(), 300, 200);
  ASSERT_TRUE(output->waitForPixel(50, 100, kRed));
  EXPECT_EQ(output->pixel(250, 100), kRed);
  window.command("content solid 00ff00");
  ASSERT_TRUE(output->waitForPixel(50, 100, kGreen));
  const std::vector<Rgb> seen = output->seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), kRed) << "the first frame is not the window's own";
  for (const Rgb& colour : seen) EXPECT_NE(colour, kWhite);
  stream->stopCapture();
}

// Moved partly off the screen while captured, the window keeps arriving whole.
TEST_F(X11WindowStreamTest, AWindowMovedPartlyOffTheScreenArrivesWhole) {
  TestWindow window(server.display(), {"--solid", "ff0000", "--size", "300x200"});
  auto stream = startStream(window.id(), 300, 200);
  ASSERT_TRUE(output->waitForPixel(2, 100, kRed));
  window.command("move -150 0");
  window.command("content solid 00ff00");
  ASSERT_TRUE(output->waitForPixel(297, 100, kGreen));
  for (int64_t x : {2, 100, 150, 297}) EXPECT_EQ(output->pixel(x, 100), kGreen) << x;
  EXPECT_TRUE(output->errors().empty());
  stream->stopCapture();
}

// The stream learns the window's size from its ConfigureNotify events: whether the window grows
// or shrinks, the whole of it keeps arriving scaled to the configured size.
TEST_F(X11WindowStreamTest, AResizedWindowKeepsArrivingWholeAtTheConfiguredSize) {
  TestWindow window(server.display(), {"--pattern", "--size", "400x300"});
  auto stream = startStream(window.id(), 200, 150);
  ASSERT_TRUE(output->waitForPixel(50, 37, kRed));
  struct Step {
    std::string resize, content;
    Rgb colour;
  };
  const Step steps[] = {{"resize 800 600", "content solid 0000ff", kBlue},
                        {"resize 300 200", "content solid 00ff00", kGreen},
                        {"resize 301 199", "content solid ff0000", kRed},
                        {"resize 400 300", "content solid ffffff", kWhite}};
  for (const auto& [resize, content, colour] : steps) {
    SCOPED_TRACE(resize);
    window.command(resize);
    window.command(content);
    ASSERT_TRUE(output->waitForPixel(199, 149, colour));
    EXPECT_EQ(output->size(), (std::pair<int64_t, int64_t>{200, 150}));
    for (const auto& [x, y] : {std::pair{0, 0}, {100, 75}, {199, 0}, {0, 149}}) {
      EXPECT_EQ(output->pixel(x, y), colour) << x << "," << y;
    }
  }
  stream->stopCapture();
}

// X lets a window be up to 65535 pixels a side; once redirected, the X server holds a copy of
// all of it (4 GiB at 32767x32767) and a grab of it never succeeds. Windows larger than any screen
// (16384 a side, 64 Mi pixels) are refused at the start.
TEST_F(X11WindowStreamTest, WindowsLargerThanAnyScreenAreRefused) {
  struct Case {
    const char* size;
    bool refused;
  };
  const Case cases[] = {
      {"32767x32767", true}, {"16385x200", true}, {"8192x8193", true}, {"16384x200", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TestWindow window(server.display(), {"--size", c.size});
    StreamConfiguration configuration;
    configuration.width = 160;
    configuration.height = 120;
    sightline::WindowInfo info;
    info.windowID = window.id();
    auto made = capture.makeWindowStream(info, configuration);
    ASSERT_TRUE(made);
    ASSERT_TRUE(made.value()->addStreamOutput(output));
    const auto started = made.value()->startCapture();
    if (c.refused) {
      ASSERT_FALSE(started);
      char expected[96];
      std::snprintf(expected, sizeof expected, "window 0x%x is %s pixels, too large to capture",
                    window.id(), c.size);
      EXPECT_EQ(started.error(), expected);
    } else {
      EXPECT_TRUE(started) << started.error();
      made.value()->stopCapture();
    }
  }
  EXPECT_TRUE(output->errors().empty());
}

// A window that grows beyond that while it is captured stops the stream (and is given back, so
// that the X server drops its copy of it).
TEST_F(X11WindowStreamTest, AWindowGrowingLargerThanAnyScreenStopsTheStream) {
  auto stream = streamRedWindow();
  redWindow->command("resize 16385 200");
  ASSERT_TRUE(output->waitForError());
  char expected[96];
  std::snprintf(expected, sizeof expected,
                "window 0x%x is 16385x200 pixels, too large to capture", redWindow->id());
  EXPECT_EQ(output->errors(), std::vector<std::string>{expected});
}

TEST_F(X11WindowStreamTest, AnUnmappedWindowPausesTheStreamUntilMappedAgain) {
  auto stream = streamRedWindow();
  redWindow->command("unmap");
  redWindow->command("content solid 0000ff");
  redWindow->command("map");
  ASSERT_TRUE(output->waitForPixel(10, 10, kBlue));
  EXPECT_TRUE(output->errors().empty());
  stream->stopCapture();
}

TEST_F(X11WindowStreamTest, ADestroyedWindowStopsTheStreamWithADescription) {
  auto stream = streamRedWindow();
  redWindow->close();
  ASSERT_TRUE(output->waitForError());
  char expected[64];
  std::snprintf(expected, sizeof expected, "window 0x%x was destroyed", redWindow->id());
  EXPECT_EQ(output->errors(), std::vector<std::string>{expected});
}

TEST_F(X11WindowStreamTest, ALostServerStopsTheStreamWithADescription) {
  auto stream = streamRedWindow();
  server.kill();
  ASSERT_TRUE(output->waitForError());
  EXPECT_EQ(output->errors(), std::vector<std::string>{"lost the connection to the X server"});
}

TEST_F(X11WindowStreamTest, NoCallbackAfterStopCapture) {
  auto stream = streamRedWindow();
  stream->stopCapture();
  const int frames = output->frames();
  redWindow->command("content solid 0000ff");
  redWindow->close();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(output->frames(), frames);
  EXPECT_TRUE(output->errors().empty());
}

TEST_F(X11WindowStreamTest, AStreamStartsOnce) {
  auto stream = streamRedWindow();
  const auto again = stream->startCapture();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the stream has already been started");
  redWindow->command("content solid 0000ff");
  ASSERT_TRUE(output->waitForPixel(10, 10, kBlue)) << "the first start's capture goes on";
  stream->stopCapture();
}

TEST_F(X11WindowStreamTest, NoMinimumIntervalGrabsEveryChange) {
  redWindow.emplace(server.display(),
                    std::vector<std::string>{"--solid", "ff0000", "--size", "320x240"});
  auto stream = startStream(redWindow->id(), 320, 240, /*minimumFrameIntervalValue=*/0);
  ASSERT_TRUE(output->waitForPixel(10, 10, kRed));
  redWindow->command("content solid 00ff00");
  ASSERT_TRUE(output->waitForPixel(10, 10, kGreen));
  stream->stopCapture();
}

// A server that accepts connections but no longer answers (stopped, as by a debugger or a
// suspended session): starting a stream fails instead of waiting for it, and works again once
// the server answers.
TEST_F(X11WindowStreamTest, AStoppedServerFailsTheStartAndALaterStartWorks) {
  redWindow.emplace(server.display(),
                    std::vector<std::string>{"--solid", "ff0000", "--size", "320x240"});
  ASSERT_EQ(::kill(server.serverPid(), SIGSTOP), 0);
  StreamConfiguration configuration;
  configuration.width = 320;
  configuration.height = 240;
  sightline::WindowInfo info;
  info.windowID = redWindow->id();
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto made = capture.makeWindowStream(info, configuration);
    ASSERT_TRUE(made);
    ASSERT_TRUE(made.value()->addStreamOutput(output));
    const auto started = made.value()->startCapture();
    EXPECT_FALSE(started) << "attempt " << attempt;
  }
  ASSERT_EQ(::kill(server.serverPid(), SIGCONT), 0);
  // The connect left waiting finishes in the background; a start after it succeeds.
  std::unique_ptr<sightline::WindowStream> stream;
  for (int attempt = 0; attempt < 50 && !stream; ++attempt) {
    auto made = capture.makeWindowStream(info, configuration);
    ASSERT_TRUE(made);
    ASSERT_TRUE(made.value()->addStreamOutput(output));
    if (made.value()->startCapture()) {
      stream = std::move(made.value());
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(stream) << "no start succeeded after the server went on";
  EXPECT_TRUE(output->waitForPixel(10, 10, kRed));
  stream->stopCapture();
}

TEST_F(X11WindowStreamTest, StartingOnAMissingWindowFails) {
  StreamConfiguration configuration;
  configuration.width = 100;
  configuration.height = 100;
  sightline::WindowInfo info;
  info.windowID = 0x7ffff;
  auto made = capture.makeWindowStream(info, configuration);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made.value()->addStreamOutput(output));
  const auto started = made.value()->startCapture();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "window 0x7ffff does not exist");
}

}  // namespace

#include "sightline/capture/capture_controller.hpp"

#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_fixture.hpp"
#include "support/ring_file.hpp"

namespace {

using fakes::FakeWindowStream;
using nlohmann::json;
using sightline::PlatformResult;
using sightline::Rect;
using sightline::ShareableContent;
using sightline::WindowStream;
namespace fs = std::filesystem;

TEST(CaptureSize, AtMost720RowsNeverEnlargedTruncated) {
  struct Case {
    double w, h;
    int64_t width, height;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720}, {1280, 800, 1152, 720}, {1366, 768, 1280, 720},
      {1512, 982, 1108, 720},  {1000, 700, 1000, 700}, {1600, 1142, 1008, 719},
      {500, 0, 500, 0},        {640.9, 480.9, 640, 480},
  };
  for (const Case& c : cases) {
    const auto size = sightline::captureSizeFor(Rect{10, 20, c.w, c.h});
    EXPECT_EQ(size.width, c.width) << c.w << "x" << c.h;
    EXPECT_EQ(size.height, c.height) << c.w << "x" << c.h;
  }
}

// A BGRA frame of the given size whose rows are `bytesPerRow` apart, every byte `value`.
struct TestFrame {
  TestFrame(int64_t width, int64_t height, int64_t bytesPerRow, uint8_t value)
      : pixels(static_cast<size_t>(bytesPerRow * height), value) {
    view.baseAddress = pixels.data();
    view.bytesPerRow = bytesPerRow;
    view.width = width;
    view.height = height;
  }
  std::vector<uint8_t> pixels;
  sightline::FrameView view;
};

class CaptureControllerTest : public testsupport::CaptureFixture {
 protected:
  CaptureControllerTest() { resetPort(); }

  // One listing with window 42 on screen (twice: the first one counts) and window 99 off screen,
  // and streams that follow `script`.
  void resetPort() {
    startCalls = 0;
    stopCalls = 0;
    script = {};
    script.duringStart = [this] { ++startCalls; };
    script.duringStop = [this] { ++stopCalls; };
    stream = nullptr;
    screen.onShareableContent = [](bool onScreenOnly) {
      ShareableContent content;
      content.windows.push_back(fakes::window(7, Rect{0, 0, 300, 200}, "other", "x"));
      content.windows.push_back(fakes::window(42, Rect{50, 60, 1920, 1080}, "zoom", "Meeting"));
      content.windows.push_back(fakes::window(42, Rect{0, 0, 100, 100}, "zoom", "later twin"));
      if (!onScreenOnly) content.windows.push_back(fakes::window(99, Rect{0, 0, 10, 10}, "", {}));
      return PlatformResult<ShareableContent>::success(content);
    };
    screen.onMakeWindowStream = [this](const sightline::WindowInfo& window,
                                       const sightline::StreamConfiguration& configuration) {
      streamedWindow = window;
      streamConfiguration = configuration;
      auto made = std::make_unique<FakeWindowStream>(script);
      stream = made.get();
      return PlatformResult<std::unique_ptr<WindowStream>>::success(std::move(made));
    };
  }

  FakeWindowStream::Script script;
  FakeWindowStream* stream = nullptr;  // owned by the controller: valid while it runs
  int startCalls = 0;
  int stopCalls = 0;
  sightline::WindowInfo streamedWindow;
  sightline::StreamConfiguration streamConfiguration;
};

TEST_F(CaptureControllerTest, StartsTheFirstMatchingWindowAndReportsTheRing) {
  auto controller = startCapture(42);
  drain();
  EXPECT_EQ(output.events(), std::vector<json>({{{"event", "capture-started"},
                                                  {"windowId", 42},
                                                  {"shm", ringPath},
                                                  {"width", 1280},
                                                  {"height", 720},
                                                  {"slots", 3}}}));
  EXPECT_TRUE(output.events()[0]["windowId"].is_number_integer());
  EXPECT_EQ(streamedWindow.title, "Meeting");
  EXPECT_EQ(streamConfiguration.width, 1280);
  EXPECT_EQ(streamConfiguration.height, 720);
  EXPECT_EQ(streamConfiguration.pixelFormat, 0x42475241u);
  EXPECT_EQ(streamConfiguration.minimumFrameIntervalValue, 1);
  EXPECT_EQ(streamConfiguration.minimumFrameIntervalTimescale, 30);
  EXPECT_EQ(streamConfiguration.queueDepth, 5);
  EXPECT_FALSE(streamConfiguration.showsCursor);
  ASSERT_TRUE(stream && stream->started);
  EXPECT_EQ(stopCalls, 0);

  testsupport::RingFile ring(ringPath);
  EXPECT_EQ(ring.width(), 1280);
  EXPECT_EQ(ring.height(), 720);
  TestFrame frame(1280, 720, 1280 * 4, 0x5A);
  ASSERT_TRUE(stream->deliver(frame.view));
  EXPECT_EQ(ring.frameCount(), 1u);
  EXPECT_EQ(ring.newestSlot(), frame.pixels);

  controller->stop();
  EXPECT_EQ(stopCalls, 1);
  EXPECT_FALSE(fs::exists(ringPath));
  controller->stop();
  EXPECT_EQ(output.events().size(), 1u) << "stop emits nothing";
}

TEST_F(CaptureControllerTest, EveryStartFailureIsReportedAndLeavesNoRing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    uint32_t windowId;
    std::string message;
  };
  const Case cases[] = {
      {"listing fails",
       [&] {
         screen.onShareableContent = [](bool) {
           return PlatformResult<ShareableContent>::failure("denied");
         };
       },
       42, "capture: window 42 not found"},
      {"no such window", [] {}, 4242, "capture: window 4242 not found"},
      {"window not on screen", [] {}, 99, "capture: window 99 not found"},
      {"stream not made",
       [&] {
         screen.onMakeWindowStream = [](const sightline::WindowInfo&,
                                        const sightline::StreamConfiguration&) {
           return PlatformResult<std::unique_ptr<WindowStream>>::failure("no stream");
         };
       },
       42, "capture: start failed no stream"},
      {"output not added", [&] { script.addOutputError = "output refused"; }, 42,
       "capture: start failed output refused"},
      {"capture not started", [&] { script.startError = "window vanished"; }, 42,
       "capture: start failed window vanished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetPort();
    c.arrange();
    auto controller = startCapture(c.windowId);
    drain();
    const auto events = output.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], json({{"event", "error"}, {"msg", c.message}}));
    EXPECT_FALSE(fs::exists(ringPath));
    EXPECT_EQ(startCalls, c.message == "capture: start failed window vanished" ? 1 : 0);
    controller->stop();
    output.clear();
  }
}

TEST_F(CaptureControllerTest, ARingThatCannotBeCreatedIsReportedAndNothingStarts) {
  fs::create_directory(ringPath);
  auto controller = startCapture(42);
  drain();
  EXPECT_EQ(output.events(),
            std::vector<json>({{{"event", "error"}, {"msg", "capture: shm alloc failed"}}}));
  EXPECT_EQ(stream, nullptr);
  EXPECT_TRUE(fs::is_directory(ringPath));
}

// A stop that arrives at each waiting point of the start sequence ends it without a trace.
TEST_F(CaptureControllerTest, StopDuringTheStartSequenceLeavesNothingBehind) {
  enum Point { DuringListing, DuringStreamSetUp, DuringStartCapture };
  for (Point point : {DuringListing, DuringStreamSetUp, DuringStartCapture}) {
    SCOPED_TRACE(point);
    auto controller = makeController();
    const auto listing = screen.onShareableContent;
    const auto makeStream = screen.onMakeWindowStream;
    if (point == DuringListing) {
      screen.onShareableContent = [&](bool onScreenOnly) {
        controller->stop();
        return listing(onScreenOnly);
      };
    } else if (point == DuringStreamSetUp) {
      screen.onMakeWindowStream = [&](const sightline::WindowInfo& w,
                                      const sightline::StreamConfiguration& c) {
        EXPECT_TRUE(fs::exists(ringPath)) << "the ring exists by now";
        controller->stop();
        return makeStream(w, c);
      };
    } else {
      script.duringStart = [&] {
        ++startCalls;
        controller->stop();
      };
    }
    controller->start(42);
    drain();

    EXPECT_EQ(output.stdoutText(), "");
    EXPECT_FALSE(fs::exists(ringPath));
    EXPECT_EQ(startCalls, point == DuringStartCapture ? 1 : 0) << "a stopped start starts nothing";
    EXPECT_EQ(stopCalls, point == DuringStartCapture ? 1 : 0) << "a stream that started is stopped";
    resetPort();
  }
}

TEST_F(CaptureControllerTest, AStoppedStartDoesNotTouchTheNextCapturesRing) {
  // Every ring of the process shares one path. The first capture is stopped while it still lists
  // windows, and the next capture's ring appears at the path before the first goes on.
  std::shared_ptr<sightline::CaptureController> first;
  std::unique_ptr<sightline::ShmRing> next;
  const auto listing = screen.onShareableContent;
  screen.onShareableContent = [&](bool onScreenOnly) {
    first->stop();
    next = sightline::ShmRing::create(8, 8);
    return listing(onScreenOnly);
  };
  first = makeController();
  first->start(42);
  drain();
  ASSERT_TRUE(next);
  testsupport::RingFile file(ringPath);
  ASSERT_TRUE(file.isOpen()) << "the stopped start removed the next capture's ring";
  EXPECT_EQ(file.size(), next->totalBytes()) << "the stopped start resized the next ring";
  EXPECT_EQ(file.width(), 8);
  EXPECT_EQ(output.stdoutText(), "");
  next->destroy();
}

TEST_F(CaptureControllerTest, FramesOfAnotherShapeAreSkipped) {
  auto controller = startCapture(42);
  drain();
  ASSERT_TRUE(stream);
  testsupport::RingFile ring(ringPath);
  TestFrame tooNarrow(1279, 720, 1280 * 4, 1);
  TestFrame tooShort(1280, 719, 1280 * 4, 2);
  TestFrame tooWide(1281, 720, 1281 * 4, 3);
  TestFrame shortRows(1280, 720, 1280 * 4 - 4, 4);
  TestFrame noPixels(1280, 720, 1280 * 4, 5);
  noPixels.view.baseAddress = nullptr;
  for (const TestFrame* f : {&tooNarrow, &tooShort, &tooWide, &shortRows, &noPixels}) {
    ASSERT_TRUE(stream->deliver(f->view));
  }
  EXPECT_EQ(ring.frameCount(), 0u);

  TestFrame padded(1280, 720, 1280 * 4 + 64, 9);
  ASSERT_TRUE(stream->deliver(padded.view));
  EXPECT_EQ(ring.frameCount(), 1u);
  EXPECT_EQ(ring.newestSlot(), std::vector<uint8_t>(1280 * 4 * 720, 9));
  controller->stop();
}

// A platform that scales its grabs hands over a writer: it writes straight into the ring's next
// slot, which is then published; a writer of another size is never asked to write.
class FillWriter : public sightline::FramePixelWriter {
 public:
  explicit FillWriter(uint8_t value) : value_(value) {}
  void writePixels(uint8_t* destination, int64_t destinationStride) const override {
    ++calls;
    stride = destinationStride;
    std::memset(destination, value_, static_cast<size_t>(destinationStride * 720));
  }
  mutable int calls = 0;
  mutable int64_t stride = 0;

 private:
  uint8_t value_;
};

TEST_F(CaptureControllerTest, AFrameFromAWriterIsWrittenIntoTheNextSlotAndPublished) {
  auto controller = startCapture(42);
  drain();
  ASSERT_TRUE(stream);
  testsupport::RingFile ring(ringPath);
  const auto writerFrame = [](const FillWriter& writer, int64_t width, int64_t height) {
    sightline::FrameView view;
    view.writer = &writer;
    view.width = width;
    view.height = height;
    return view;
  };

  const FillWriter tooSmall(1);
  ASSERT_TRUE(stream->deliver(writerFrame(tooSmall, 1280, 719)));
  EXPECT_EQ(tooSmall.calls, 0);
  EXPECT_EQ(ring.frameCount(), 0u);

  for (uint8_t value : {7, 8, 9, 10}) {
    const FillWriter writer(value);
    ASSERT_TRUE(stream->deliver(writerFrame(writer, 1280, 720)));
    EXPECT_EQ(writer.calls, 1);
    EXPECT_EQ(writer.stride, 1280 * 4);
    EXPECT_EQ(ring.frameCount(), value - 6u);
    EXPECT_EQ(ring.newestSlot(), std::vector<uint8_t>(1280 * 4 * 720, value));
  }
  EXPECT_EQ(ring.writeIndex(), 1) << "four frames went through slots 0, 1, 2, 0";
  controller->stop();
}

TEST_F(CaptureControllerTest, AFrameAfterStopFindsNoRing) {
  auto controller = startCapture(42);
  drain();
  controller->stop();
  TestFrame frame(1280, 720, 1280 * 4, 1);
  controller->streamDidOutputFrame(frame.view);  // a frame already on its way
  EXPECT_FALSE(fs::exists(ringPath));
  EXPECT_EQ(output.events().size(), 1u);
}

TEST_F(CaptureControllerTest, APlatformStopIsReportedAndTheRingStaysUntilStop) {
  auto controller = startCapture(42);
  drain();
  ASSERT_TRUE(stream);
  output.clear();
  stream->failWith("window destroyed");
  EXPECT_EQ(output.events(), std::vector<json>({{{"event", "error"},
                                                  {"msg", "capture stopped: window destroyed"}}}));
  EXPECT_TRUE(fs::exists(ringPath));
  controller->stop();
  EXPECT_FALSE(fs::exists(ringPath));
}

TEST_F(CaptureControllerTest, StopOnAnIdleControllerDoesNothing) {
  auto controller = makeController();
  controller->stop();
  controller->stop();
  EXPECT_EQ(output.stdoutText(), "");
}

// The platform may report a stream's stop before the start sequence has said that it started
// (the stream's thread runs as soon as the capture starts). The host still hears of the start
// first: a stop is only ever reported for a capture it knows is running.
TEST_F(CaptureControllerTest, AStopBeforeTheStartIsReportedComesAfterIt) {
  script.duringStart = [this] {
    ++startCalls;
    // Nothing is stored yet: the stream reports straight to its output.
    stream->failWith("window 0x2a was destroyed");
  };
  auto controller = startCapture(42);
  drain();
  const auto events = output.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "capture-started");
  EXPECT_EQ(events[1],
            json({{"event", "error"}, {"msg", "capture stopped: window 0x2a was destroyed"}}));
  EXPECT_TRUE(fs::exists(ringPath)) << "the ring stays until the capture is stopped";
  controller->stop();
  EXPECT_FALSE(fs::exists(ringPath));
}

}  // namespace

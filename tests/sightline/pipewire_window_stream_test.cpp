// The PipeWire window stream against a real PipeWire daemon with WirePlumber, started for each
// test: producers are the project's pipewire_video_source (frames, crops and faults on command,
// as a compositor's window stream sends them) and GStreamer's pipewiresink.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sightline/platform/pipewire/pipewire_window_stream.hpp"
#include "support/child_process.hpp"
#include "support/pipewire_daemon.hpp"

namespace {

using namespace std::chrono_literals;
using sightline::CropRect;
using sightline::FrameView;
using sightline::PipeWireWindowStream;
using sightline::StreamConfiguration;
using testsupport::ChildProcess;
using testsupport::PipeWireDaemon;
using Clock = std::chrono::steady_clock;

// Colours as AARRGGBB, the way the producer takes them and a BGRA pixel reads on this
// little-endian machine.
constexpr uint32_t kInside = 0xff336699;
constexpr uint32_t kOutside = 0xff00ff00;

std::string hex(uint32_t colour) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", colour);
  return text;
}

StreamConfiguration configuration(int64_t width, int64_t height, int32_t intervalValue = 0,
                                  int32_t timescale = 30) {
  StreamConfiguration configuration;
  configuration.width = width;
  configuration.height = height;
  configuration.minimumFrameIntervalValue = intervalValue;
  configuration.minimumFrameIntervalTimescale = timescale;
  return configuration;
}

// What arrives from a stream: each frame's colour when all its pixels share one (none when they
// do not) and when it came, and every stop.
class RecordingOutput : public sightline::StreamOutput {
 public:
  struct Frame {
    std::optional<uint32_t> colour;
    Clock::time_point at;
  };

  // Runs inside each frame callback, after the frame is recorded.
  std::function<void()> onFrame;

  void streamDidOutputFrame(const FrameView& view) override {
    Frame frame{std::nullopt, Clock::now()};
    std::vector<uint8_t> pixels(static_cast<size_t>(view.width * view.height * 4));
    if (view.writer) view.writer->writePixels(pixels.data(), view.width * 4);
    bool uniform = view.width == expectedWidth && view.height == expectedHeight && view.writer;
    uint32_t first = 0;
    std::memcpy(&first, pixels.data(), 4);
    for (size_t i = 0; uniform && i < pixels.size(); i += 4) {
      uniform = std::memcmp(&first, pixels.data() + i, 4) == 0;
    }
    if (uniform) frame.colour = first;
    {
      std::lock_guard lock(mutex_);
      if (closed_) ++callbacksAfterClose_;
      if (!stops_.empty()) ++framesAfterStop_;
      frames_.push_back(frame);
    }
    changed_.notify_all();
    if (onFrame) onFrame();
  }

  void streamDidStopWithError(const std::string& description) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) ++callbacksAfterClose_;
      stops_.push_back(description);
    }
    changed_.notify_all();
  }

  // The first frame not yet waited past that satisfies `accept`, within the timeout; the frames
  // up to it count as waited past.
  std::optional<Frame> waitForFrame(std::function<bool(const Frame&)> accept,
                                    std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    std::optional<Frame> found;
    changed_.wait_for(lock, timeout, [&] {
      for (size_t i = waited_; i < frames_.size(); ++i) {
        if (accept(frames_[i])) {
          found = frames_[i];
          waited_ = i + 1;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Frame> nextFrame(std::chrono::milliseconds timeout = 5s) {
    return waitForFrame([](const Frame&) { return true; }, timeout);
  }
  std::optional<Frame> waitForColour(uint32_t colour, std::chrono::milliseconds timeout = 5s) {
    return waitForFrame([colour](const Frame& frame) { return frame.colour == colour; }, timeout);
  }
  std::optional<std::string> waitForStop(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !stops_.empty(); })) return std::nullopt;
    return stops_.front();
  }
  // From now on every callback is counted as one too many.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::string> stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  int framesAfterStop() {
    std::lock_guard lock(mutex_);
    return framesAfterStop_;
  }
  int callbacksAfterClose() {
    std::lock_guard lock(mutex_);
    return callbacksAfterClose_;
  }

  int64_t expectedWidth = 0;
  int64_t expectedHeight = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  std::vector<std::string> stops_;
  size_t waited_ = 0;
  bool closed_ = false;
  int callbacksAfterClose_ = 0;
  int framesAfterStop_ = 0;
};

// The project's producer tool, driven over its standard input.
class Producer {
 public:
  Producer(const PipeWireDaemon& daemon, const std::vector<std::string>& arguments)
      : process_(std::make_unique<ChildProcess>(
            testsupport::builtProgram("tools/pipewire_video_source"), arguments,
            daemon.environment())) {
    const auto line = process_->readLine(10s);
    if (!line || line->rfind("node ", 0) != 0) {
      throw std::runtime_error("the producer did not start: " + process_->stderrText());
    }
    node_ = static_cast<uint32_t>(std::stoul(line->substr(5)));
  }

  uint32_t node() const { return node_; }

  // Waits until a consumer streams from it.
  void waitUntilStreaming() {
    while (!streaming_) {
      const auto line = process_->readLine(10s);
      if (!line) throw std::runtime_error("the producer never streamed: " + process_->stderrText());
      if (*line == "streaming") streaming_ = true;
    }
  }
  // Sends a command and waits for its answer.
  void command(const std::string& line) {
    process_->write(line + "\n");
    for (;;) {
      const auto answer = process_->readLine(10s);
      if (!answer) {
        throw std::runtime_error("no answer to \"" + line + "\": " + process_->stderrText());
      }
      if (*answer == "ok") return;
      if (*answer == "streaming") streaming_ = true;
    }
  }
  void vanish() {
    process_->write("exit\n");
    process_->waitForExit(5s);
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  uint32_t node_ = 0;
  bool streaming_ = false;
};

// Standard error of this process, caught in a file while the object lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::string content;
    std::rewind(file_);
    char buffer[1024];
    while (const size_t read = std::fread(buffer, 1, sizeof buffer, file_)) {
      content.append(buffer, read);
    }
    return content;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  FILE* file_ = nullptr;
};

// While it lives, this process's PipeWire clients read a configuration that, unlike the packaged
// one, leaves PipeWire's log level as it is (a user's own may): PipeWire then warns on standard
// error unless the stream quiets it. Processes started meanwhile would read it too.
class PlainClientConfig {
 public:
  explicit PlainClientConfig(const std::string& dir) {
    std::filesystem::create_directory(dir);
    std::ifstream packaged("/usr/share/pipewire/client.conf");
    std::ofstream config(dir + "/client.conf");
    for (std::string line; std::getline(packaged, line);) {
      if (line.find("log.level") == std::string::npos) config << line << "\n";
    }
    ::setenv("PIPEWIRE_CONFIG_DIR", dir.c_str(), 1);
  }
  ~PlainClientConfig() { ::unsetenv("PIPEWIRE_CONFIG_DIR"); }
};

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

class PipeWireWindowStreamTest : public ::testing::Test {
 protected:
  PipeWireWindowStreamTest() {
    // This process's streams connect to the test's daemon as to the user's own.
    ::setenv("PIPEWIRE_RUNTIME_DIR", daemon.runtimeDir().c_str(), 1);
    ::setenv("PIPEWIRE_REMOTE", "pipewire-0", 1);
  }
  ~PipeWireWindowStreamTest() override {
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    ::unsetenv("PIPEWIRE_REMOTE");
  }

  // A stream of `node` into a new recording output, started; fails the test when it does not
  // start.
  std::unique_ptr<PipeWireWindowStream> startStream(
      uint32_t node, const StreamConfiguration& config,
      PipeWireWindowStream::CropAdjuster adjustCrop = {}, int remoteFd = -1) {
    output->expectedWidth = config.width;
    output->expectedHeight = config.height;
    auto stream =
        std::make_unique<PipeWireWindowStream>(node, remoteFd, config, std::move(adjustCrop));
    EXPECT_TRUE(stream->addStreamOutput(output).ok());
    const auto started = stream->startCapture();
    EXPECT_TRUE(started.ok()) << started.error();
    return stream;
  }

  PipeWireDaemon daemon;
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
};

// Pixels: the producer's crop, cut out and scaled, in the format's alpha.
struct PixelCase {
  std::string name;
  std::vector<std::string> producerArguments;
  uint32_t sent;      // the colour the producer paints the crop in
  uint32_t expected;  // the colour every delivered pixel has
};

void PrintTo(const PixelCase& pixelCase, std::ostream* stream) { *stream << pixelCase.name; }

class PipeWirePixelTest : public PipeWireWindowStreamTest,
                          public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PipeWirePixelTest, DeliversTheCropScaledInTheFormatsAlpha) {
  std::vector<std::string> arguments = GetParam().producerArguments;
  arguments.push_back("--inside=" + hex(GetParam().sent));
  arguments.push_back("--outside=" + hex(kOutside));
  Producer producer(daemon, arguments);
  const auto stream = startStream(producer.node(), configuration(80, 60));
  producer.waitUntilStreaming();
  producer.command("frame");
  const auto frame = output->nextFrame();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(frame->colour) << "the frame is not one colour: the cut took in the outside";
  EXPECT_EQ(hex(*frame->colour), hex(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PipeWirePixelTest,
    ::testing::Values(
        // BGRx's fourth byte is padding whatever it holds: delivered opaque.
        PixelCase{"BGRxMadeOpaque",
                  {"--format=BGRx", "--size=320x240", "--crop=40,30,160,120"},
                  0x00336699,
                  0xff336699},
        PixelCase{"BGRAKeepsAlpha",
                  {"--format=BGRA", "--size=320x240", "--crop=40,30,160,120"},
                  0x80336699,
                  0x80336699},
        PixelCase{"MemPtrBuffers",
                  {"--format=BGRx", "--size=320x240", "--crop=40,30,160,120", "--memptr"},
                  0x40336699,
                  0xff336699},
        // Rows padded with magenta past the picture: the padding is never read as pixels.
        PixelCase{"PaddedRows",
                  {"--format=BGRA", "--size=320x240", "--stride=1536", "--crop=200,100,120,90"},
                  kInside,
                  kInside},
        // No VideoCrop region: the whole buffer.
        PixelCase{"NoCropRegion", {"--format=BGRA", "--size=160x120"}, kInside, kInside}),
    [](const auto& info) { return info.param.name; });

TEST_F(PipeWireWindowStreamTest, RealGStreamerProducer) {
  // GStreamer writes the foreground colour's alpha into BGRx's padding byte too.
  for (const std::string format : {"BGRx", "BGRA"}) {
    SCOPED_TRACE(format);
    const std::string name = "gst-" + format;
    ChildProcess gst("/usr/bin/gst-launch-1.0",
                     {"-q", "videotestsrc", "pattern=solid-color", "foreground-color=0x80336699",
                      "!", "video/x-raw,format=" + format + ",width=320,height=240", "!",
                      "pipewiresink", "mode=provide", "client-name=" + name},
                     daemon.environment());
    const auto node = daemon.nodeNamed(name, 10s);
    ASSERT_TRUE(node) << gst.stderrText();
    const auto stream = startStream(*node, configuration(160, 120, 1, 30));
    const auto frame = output->nextFrame();
    ASSERT_TRUE(frame) << gst.stderrText();
    ASSERT_TRUE(frame->colour);
    EXPECT_EQ(hex(*frame->colour), format == "BGRx" ? "ff336699" : "80336699");
    output = std::make_shared<RecordingOutput>();
  }
}

TEST_F(PipeWireWindowStreamTest, TheCropAdjusterChoosesTheCutAndItIsClipped) {
  Producer producer(daemon, {"--format=BGRA", "--size=320x240", "--crop=40,30,160,120",
                             "--inside=" + hex(kInside), "--outside=" + hex(kOutside)});
  std::mutex mutex;
  std::vector<CropRect> asked;
  std::vector<std::pair<int, int>> sizes;
  CropRect answer;
  const auto stream = startStream(producer.node(), configuration(40, 30),
                                  [&](const CropRect& delivered, int width, int height) {
                                    std::lock_guard lock(mutex);
                                    asked.push_back(delivered);
                                    sizes.emplace_back(width, height);
                                    return answer;
                                  });
  producer.waitUntilStreaming();
  const auto answerWith = [&](CropRect rect) {
    std::lock_guard lock(mutex);
    answer = rect;
  };

  // Within the crop: the inside; the buffer's corner outside it: the outside.
  answerWith({60, 50, 100, 80});
  producer.command("frame");
  EXPECT_TRUE(output->waitForColour(kInside));
  answerWith({0, 0, 30, 20});
  producer.command("frame");
  EXPECT_TRUE(output->waitForColour(kOutside));
  // Past the buffer's corner: only what lies inside it, all outside.
  answerWith({300, 220, 1000, 1000});
  producer.command("frame");
  EXPECT_TRUE(output->waitForColour(kOutside));
  // Nothing of it in the buffer: dropped, and the next frame comes through.
  answerWith({320, 0, 50, 50});
  const auto calls = [&] {
    std::lock_guard lock(mutex);
    return asked.size();
  };
  const size_t before = calls();
  producer.command("frame 80ff0000");
  const auto deadline = Clock::now() + 5s;
  while (calls() == before && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_GT(calls(), before) << "the frame never reached the adjuster";
  answerWith({40, 30, 160, 120});
  producer.command("frame " + hex(kInside));
  const auto next = output->nextFrame();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->colour, kInside) << "a frame with an empty cut was delivered";

  std::lock_guard lock(mutex);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), (CropRect{40, 30, 160, 120}));
  EXPECT_EQ(sizes.front(), std::make_pair(320, 240));
}

TEST_F(PipeWireWindowStreamTest, ProducerCropsOutOfBoundsAreClippedOrDropped) {
  Producer producer(daemon, {"--format=BGRx", "--size=320x240", "--crop=0,0,320,240",
                             "--inside=" + hex(kInside), "--outside=" + hex(kOutside)});
  // Takes the producer's rectangle as it is, counting the buffers the stream has read.
  std::atomic<int> read{0};
  const auto stream = startStream(producer.node(), configuration(32, 24),
                                  [&](const CropRect& delivered, int, int) {
                                    ++read;
                                    return delivered;
                                  });
  producer.waitUntilStreaming();

  struct Case {
    std::string crop;
    bool delivered;  // clipped to the buffer and delivered, or dropped
  };
  const std::vector<Case> cases = {
      {"300 200 100 100", true},                                     // over the corner
      {"-50 -50 100 100", true},                                     // over the origin
      {"-2147483648 -2147483648 4294967295 4294967295", true},       // the whole range
      {"2147483647 2147483647 4294967295 4294967295", false},        // past every edge
      {"320 0 10 10", false},                                        // just right of it
      {"0 240 10 10", false},                                        // just below it
  };
  uint32_t marker = 0xff000001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crop);
    producer.command("crop " + c.crop);
    const int before = read;
    producer.command("frame " + hex(++marker));
    const auto deadline = Clock::now() + 5s;
    while (read == before && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GT(read, before) << "the stream never read the frame";
    // A frame of the whole buffer after it: the next to come when the one before was dropped.
    producer.command("crop 0 0 320 240");
    producer.command("frame " + hex(kInside));
    if (c.delivered) {
      const auto clipped = output->nextFrame();
      ASSERT_TRUE(clipped);
      EXPECT_EQ(clipped->colour, marker) << "the clipped crop took in more than its region";
    }
    const auto next = output->nextFrame();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->colour, kInside) << "a crop outside the buffer gave a frame";
  }
}

TEST_F(PipeWireWindowStreamTest, LyingChunksReadNothingOutsideTheBuffer) {
  Producer producer(daemon, {"--format=BGRA", "--size=64x48", "--inside=" + hex(kInside)});
  const auto stream = startStream(producer.node(), configuration(32, 24));
  producer.waitUntilStreaming();
  // Offset, size and stride as the chunk claims them; the buffer holds 64 × 4 × 48 bytes.
  const std::vector<std::string> claims = {
      "0 4294967295 256",            // more bytes than the buffer
      "0 12288 2147483644",          // rows far apart
      "12284 12288 256",             // starting at the last pixel
      "4294967292 4294967295 256",   // an offset beyond the buffer
      "0 12288 -256",                // rows upwards
      "2 12288 256",                 // off a pixel boundary
      "0 12288 6",                   // a stride that is no whole pixel
      "0 12288 0",                   // a tightly packed picture: true here
      "0 1 256",                     // less than one row
  };
  for (const std::string& claim : claims) {
    SCOPED_TRACE(claim);
    producer.command("chunk " + claim);
    producer.command("frame");
    producer.command("chunk");
    producer.command("frame 80112233");
    // Whatever the lie gave, the stream runs on and the truth comes through.
    ASSERT_TRUE(output->waitForColour(0x80112233));
    producer.command("frame " + hex(kInside));
    ASSERT_TRUE(output->waitForColour(kInside));
  }
  EXPECT_TRUE(output->stops().empty());
}

TEST_F(PipeWireWindowStreamTest, EmptyAndCorruptedBuffersAreSkipped) {
  Producer producer(daemon, {"--format=BGRA", "--size=64x48", "--crop=0,0,64,48"});
  const auto stream = startStream(producer.node(), configuration(32, 24));
  producer.waitUntilStreaming();
  producer.command("frame " + hex(kInside));
  ASSERT_TRUE(output->waitForColour(kInside));
  producer.command("empty");
  producer.command("corrupt-header ffff0000");
  producer.command("corrupt-chunk ff0000ff");
  producer.command("frame " + hex(kOutside));
  ASSERT_TRUE(output->waitForColour(kOutside));
  std::this_thread::sleep_for(200ms);
  std::vector<std::optional<uint32_t>> colours;
  for (const auto& frame : output->frames()) colours.push_back(frame.colour);
  EXPECT_EQ(colours, (std::vector<std::optional<uint32_t>>{kInside, kOutside}));
}

TEST_F(PipeWireWindowStreamTest, FollowsASizeChangeMidStream) {
  Producer producer(daemon, {"--format=BGRx", "--size=320x240", "--crop=10,10,100,100",
                             "--inside=" + hex(kInside), "--outside=" + hex(kOutside)});
  std::mutex mutex;
  std::vector<std::pair<int, int>> sizes;
  const auto stream = startStream(producer.node(), configuration(50, 50),
                                  [&](const CropRect& delivered, int width, int height) {
                                    std::lock_guard lock(mutex);
                                    sizes.emplace_back(width, height);
                                    return delivered;
                                  });
  producer.waitUntilStreaming();
  producer.command("frame");
  ASSERT_TRUE(output->waitForColour(kInside));
  producer.command("size 640 200");
  producer.command("crop 500 20 120 150");
  producer.command("frame ff445566");
  ASSERT_TRUE(output->waitForColour(0xff445566));
  std::lock_guard lock(mutex);
  EXPECT_EQ(sizes.back(), std::make_pair(640, 200));
  EXPECT_TRUE(output->stops().empty());
}

TEST_F(PipeWireWindowStreamTest, AtMostOneFrameAnIntervalAndTheLastOfABurstComes) {
  Producer producer(daemon, {"--format=BGRA", "--size=64x48", "--crop=0,0,64,48"});
  constexpr auto kInterval = 100ms;
  const auto stream = startStream(producer.node(), configuration(32, 24, 1, 10));
  producer.waitUntilStreaming();
  producer.command("frame ff000001");
  ASSERT_TRUE(output->waitForColour(0xff000001));
  std::string burst = "burst";
  for (uint32_t colour = 0xff000002; colour <= 0xff000015; ++colour) burst += " " + hex(colour);
  producer.command(burst);
  // The window then stops changing: its newest picture still comes.
  const auto last = output->waitForColour(0xff000015, 2s);
  ASSERT_TRUE(last) << "the last picture of the burst never came";
  std::this_thread::sleep_for(300ms);

  const auto frames = output->frames();
  EXPECT_EQ(frames.back().colour, 0xff000015u);
  EXPECT_LE(frames.size(), 4u) << "the burst was not held to the interval";
  for (size_t i = 1; i < frames.size(); ++i) {
    // The stream times a frame just before its callback, this output inside it.
    EXPECT_GE(frames[i].at - frames[i - 1].at, kInterval - 2ms) << "frames " << i - 1 << ", " << i;
  }
}

// Frames sent back to back by a thread of its own until the object goes away or the producer
// stops answering (as when its daemon is gone).
class FrameFlood {
 public:
  explicit FrameFlood(Producer& producer)
      : thread_([this, &producer] {
          uint32_t colour = 0xff000000;
          try {
            while (!done_) producer.command("frame " + hex(++colour));
          } catch (const std::exception&) {
          }
        }) {}
  ~FrameFlood() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(PipeWireWindowStreamTest, NoCallbackStartsAfterStopCaptureReturns) {
  Producer producer(daemon, {"--format=BGRA", "--size=320x240"});
  const auto stream = startStream(producer.node(), configuration(160, 120));
  producer.waitUntilStreaming();
  FrameFlood flood(producer);
  ASSERT_TRUE(output->nextFrame());
  ASSERT_TRUE(output->nextFrame());
  stream->stopCapture();
  output->close();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(output->callbacksAfterClose(), 0);
  EXPECT_TRUE(output->stops().empty()) << "a stop the caller asked for is no error";
}

TEST_F(PipeWireWindowStreamTest, AnOutputMayStopOrDestroyTheStreamInsideItsCallback) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "stopped");
    Producer producer(daemon, {"--format=BGRA", "--size=320x240"});
    output = std::make_shared<RecordingOutput>();
    std::unique_ptr<PipeWireWindowStream> stream =
        startStream(producer.node(), configuration(160, 120));
    std::atomic<int> calls{0};
    output->onFrame = [&] {
      if (++calls > 1) return;
      if (destroy) {
        stream.reset();  // the teardown finishes on a thread of its own
      } else {
        stream->stopCapture();
      }
    };
    producer.waitUntilStreaming();
    {
      FrameFlood flood(producer);
      ASSERT_TRUE(output->nextFrame());
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(calls, 1) << "frames came after the stream was stopped in a callback";
    EXPECT_TRUE(output->stops().empty());
    stream.reset();
    output->onFrame = nullptr;
  }
}

TEST_F(PipeWireWindowStreamTest, ADaemonKilledMidStreamStopsItOnce) {
  Producer producer(daemon, {"--format=BGRA", "--size=320x240"});
  const PlainClientConfig config(daemon.runtimeDir() + "/client-config");
  StderrCapture stderrCapture;
  auto stream = startStream(producer.node(), configuration(160, 120));
  producer.waitUntilStreaming();
  {
    FrameFlood flood(producer);
    ASSERT_TRUE(output->nextFrame());
    daemon.killPipeWire();
    const auto stop = output->waitForStop();
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop, "lost the connection to PipeWire");
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(output->stops().size(), 1u);
  EXPECT_EQ(output->framesAfterStop(), 0);
  stream.reset();
  EXPECT_EQ(stderrCapture.text(), "") << "PipeWire wrote to standard error";
}

TEST_F(PipeWireWindowStreamTest, AProducerThatVanishesStopsItOnce) {
  Producer producer(daemon, {"--format=BGRA", "--size=320x240"});
  const PlainClientConfig config(daemon.runtimeDir() + "/client-config");
  StderrCapture stderrCapture;
  auto stream = startStream(producer.node(), configuration(160, 120));
  producer.waitUntilStreaming();
  producer.command("frame");
  ASSERT_TRUE(output->nextFrame());
  producer.vanish();
  const auto stop = output->waitForStop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(*stop, "PipeWire node " + std::to_string(producer.node()) + " was removed");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(output->stops().size(), 1u);
  EXPECT_EQ(output->framesAfterStop(), 0);
  stream.reset();
  EXPECT_EQ(stderrCapture.text(), "") << "PipeWire wrote to standard error";
}

TEST_F(PipeWireWindowStreamTest, StartFailsWithAReasonAndPrintsNothing) {
  Producer refused(daemon, {"--format=RGBx", "--size=64x48"});
  const std::string emptyDir = daemon.runtimeDir() + "/empty";
  std::filesystem::create_directory(emptyDir);
  const PlainClientConfig config(daemon.runtimeDir() + "/client-config");
  struct Case {
    std::string name;
    uint32_t node;
    std::string runtimeDir;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unknown node", 4000000, daemon.runtimeDir(), "PipeWire node 4000000 does not exist"},
      {"no node", 0, daemon.runtimeDir(), "PipeWire object 0 is not a node"},
      {"no daemon", 0, emptyDir, "cannot connect to PipeWire: no PipeWire daemon is running"},
      // Then the start times out, or WirePlumber gives up on the link first.
      {"no format in common", refused.node(), daemon.runtimeDir(),
       "PipeWire node " + std::to_string(refused.node()) +
           " was not linked to the capture in a format it takes (BGRx or BGRA)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("PIPEWIRE_RUNTIME_DIR", c.runtimeDir.c_str(), 1);
    const int descriptors = openDescriptors();
    {
      StderrCapture stderrCapture;
      {
        PipeWireWindowStream stream(c.node, -1, configuration(32, 24), {}, 2s);
        ASSERT_TRUE(stream.addStreamOutput(output).ok());
        const auto started = stream.startCapture();
        ASSERT_FALSE(started.ok());
        EXPECT_TRUE(started.error().starts_with(c.expected))
            << started.error() << "\ndoes not start with\n" << c.expected;
      }
      EXPECT_EQ(stderrCapture.text(), "");
    }
    EXPECT_EQ(openDescriptors(), descriptors) << "a failed start left descriptors open";
  }
  EXPECT_TRUE(output->frames().empty());
  EXPECT_TRUE(output->stops().empty()) << "a failed start is reported by startCapture alone";
}

TEST_F(PipeWireWindowStreamTest, ConnectsThroughAGivenDescriptorAndClosesItsOwn) {
  Producer producer(daemon, {"--format=BGRA", "--size=64x48", "--inside=" + hex(kInside)});
  // Not the default daemon: only the descriptor leads to it.
  ::setenv("PIPEWIRE_RUNTIME_DIR", "/nonexistent", 1);
  const int descriptors = openDescriptors();
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, daemon.socketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    output->expectedWidth = 32;
    output->expectedHeight = 24;
    PipeWireWindowStream stream(producer.node(), fd, configuration(32, 24));
    ::close(fd);  // the stream keeps a duplicate of its own
    ASSERT_TRUE(stream.addStreamOutput(output).ok());
    const auto started = stream.startCapture();
    ASSERT_TRUE(started.ok()) << started.error();
    producer.waitUntilStreaming();
    producer.command("frame");
    EXPECT_TRUE(output->waitForColour(kInside));
  }
  EXPECT_EQ(openDescriptors(), descriptors) << "the stream left descriptors open";
}

}  // namespace

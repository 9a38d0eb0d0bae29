// How sightline ends, run as the host runs it: every ending removes the ring file (a host that
// has it mapped keeps its mapping), the end of input ends it while the host has stopped reading
// events, and a standard descriptor it was started without never becomes the X connection.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hostkit/frame_ring_layout.hpp"
#include "support/child_process.hpp"
#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ChildProcess;
namespace fs = std::filesystem;

std::string sightlineProgram() { return testsupport::builtProgram("sightline/sightline"); }

// The next event of that name, skipping others; null when none comes in time.
json nextEvent(ChildProcess& process, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto line = process.readLine(1s);
    if (!line) continue;
    const json event = json::parse(*line, nullptr, false);
    if (event.is_object() && event["event"] == name) return event;
  }
  return nullptr;
}

// A read-only shared mapping of a whole file, as a host holds the ring.
class Mapping {
 public:
  explicit Mapping(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    bytes_ = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
    void* map = ::mmap(nullptr, bytes_, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map != MAP_FAILED) map_ = static_cast<const uint8_t*>(map);
  }
  ~Mapping() {
    if (map_) ::munmap(const_cast<uint8_t*>(map_), bytes_);
  }
  bool mapped() const { return map_ != nullptr; }
  uint32_t word(int64_t offset) const {
    uint32_t value;
    std::memcpy(&value, map_ + offset, sizeof value);
    return value;
  }

 private:
  const uint8_t* map_ = nullptr;
  size_t bytes_ = 0;
};

class SightlineEndingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new testsupport::XvfbServer();
    window = new testsupport::TestWindow(
        server->display(), {"--class", "zoom", "--title", "Zoom Meeting", "--solid", "ff0000",
                            "--size", "640x480"});
  }
  static void TearDownTestSuite() {
    delete window;
    delete server;
  }

  static testsupport::XvfbServer* server;
  static testsupport::TestWindow* window;
};

testsupport::XvfbServer* SightlineEndingTest::server = nullptr;
testsupport::TestWindow* SightlineEndingTest::window = nullptr;

TEST_F(SightlineEndingTest, EveryEndingRemovesTheRingWhileAMappingOfItStaysReadable) {
  struct Ending {
    const char* name;
    std::function<void(ChildProcess&)> end;
    int status;
  };
  const Ending endings[] = {
      {"end of input", [](ChildProcess& p) { p.closeStdin(); }, 0},
      {"SIGTERM", [](ChildProcess& p) { p.kill(SIGTERM); }, 128 + SIGTERM},
      {"SIGINT", [](ChildProcess& p) { p.kill(SIGINT); }, 128 + SIGINT},
      {"SIGHUP", [](ChildProcess& p) { p.kill(SIGHUP); }, 128 + SIGHUP},
      // The host stops reading events; the next one meets a closed pipe.
      {"SIGPIPE",
       [](ChildProcess& p) {
         p.closeStdout();
         p.write("{\"cmd\":\"say-something\"}\n");
       },
       128 + SIGPIPE},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    ChildProcess sightline(sightlineProgram(), {}, server->environment());
    const std::string path = hostkit::frame_ring::pathForProcess(sightline.pid());
    sightline.write(json({{"cmd", "start-capture"}, {"windowId", window->id()}}).dump() + "\n");
    ASSERT_EQ(nextEvent(sightline, "capture-started")["shm"], path);
    Mapping host(path);
    ASSERT_TRUE(host.mapped());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (host.word(hostkit::frame_ring::frameCountOffset) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(host.word(hostkit::frame_ring::frameCountOffset), 0u) << "no frame was written";

    ending.end(sightline);
    EXPECT_EQ(sightline.waitForExit(5s), ending.status);
    EXPECT_FALSE(fs::exists(path)) << "the ring file stayed in /tmp";
    EXPECT_EQ(host.word(hostkit::frame_ring::magicOffset), hostkit::frame_ring::magic);
    fs::remove(path);
  }
}

// Started without one of its standard descriptors, sightline puts /dev/null there: the X
// connection opened later gets another number, so neither events (fd 1) nor debug lines (fd 2)
// go into it. Without standard input it ends at once, as at the end of input.
TEST_F(SightlineEndingTest, AStandardDescriptorItWasStartedWithoutIsDevNull) {
  const std::vector<int> cases[] = {{1}, {2}, {1, 2}};
  for (const auto& closed : cases) {
    SCOPED_TRACE("closed: " + std::to_string(closed.front()) +
                 (closed.size() > 1 ? " and " + std::to_string(closed.back()) : ""));
    ChildProcess sightline(sightlineProgram(), {"debug"}, server->environment(), closed);
    const fs::path fds = "/proc/" + std::to_string(sightline.pid()) + "/fd";
    // Wait until the X connection is open: a socket among the descriptors.
    bool connected = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!connected && std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(fds, error)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError).string().starts_with("socket:")) {
          connected = true;
        }
      }
      if (!connected) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(connected) << "sightline never connected to the X server";
    for (const int fd : closed) {
      std::error_code error;
      EXPECT_EQ(fs::read_symlink(fds / std::to_string(fd), error), "/dev/null") << "fd " << fd;
    }
    sightline.closeStdin();
    EXPECT_EQ(sightline.waitForExit(5s), 0);
  }

  ChildProcess withoutInput(sightlineProgram(), {}, server->environment(), {0});
  EXPECT_EQ(withoutInput.waitForExit(5s), 0);
}

// A host that stops reading events and then closes standard input: sightline is blocked writing
// an event on its command thread, and still ends.
TEST(SightlineEnding, EndOfInputEndsItWhileTheHostHasStoppedReadingEvents) {
  // No X server: nothing but the answers to the commands is written.
  ChildProcess sightline(sightlineProgram(), {}, {"DISPLAY=:65000"});
  std::string commands;
  // Twelve answers of 8 KiB fill the 64 KiB pipe; the commands themselves fit the input pipe.
  for (int i = 0; i < 12; ++i) {
    commands += json({{"cmd", std::string(8 * 1024, 'x') + std::to_string(i)}}).dump() + "\n";
  }
  sightline.write(commands);
  std::this_thread::sleep_for(300ms);  // the command thread is now blocked on the full pipe
  sightline.closeStdin();
  EXPECT_EQ(sightline.waitForExit(5s), 0) << "the end of input did not end sightline";
}

}  // namespace

// Prints the CPU that sightline spends capturing a 1920x1080 window on a private Xvfb:
//  1. the window's content changes 60 times a second for 10 s while sightline captures it at
//     30 fps and, at the same time, ffmpeg grabs the same window at 30 fps into the null muxer;
//  2. the window stays unchanged for 10 s while sightline keeps capturing it.
// CPU is user + system time from /proc/PID/stat over wall time, in percent of one core.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/ring_file.hpp"
#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// User plus system time of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU percent of one core of each process over a span, and the ring frames written in it.
struct Span {
  Clock::time_point start;
  double sightlineStart, otherStart;
  uint32_t framesStart;
};

Span beginSpan(pid_t sightline, pid_t other, const testsupport::RingFile& ring) {
  return {Clock::now(), cpuSeconds(sightline), other > 0 ? cpuSeconds(other) : 0, ring.u32(20)};
}

void report(const char* title, const Span& span, pid_t sightline, pid_t other,
            const testsupport::RingFile& ring) {
  const double wall = std::chrono::duration<double>(Clock::now() - span.start).count();
  std::printf("%s (%.1f s)\n", title, wall);
  std::printf("  sightline: %.2f %% of one core, %u frames written (%.1f fps)\n",
              100.0 * (cpuSeconds(sightline) - span.sightlineStart) / wall,
              ring.u32(20) - span.framesStart, (ring.u32(20) - span.framesStart) / wall);
  if (other > 0) {
    std::printf("  ffmpeg x11grab: %.2f %% of one core\n",
                100.0 * (cpuSeconds(other) - span.otherStart) / wall);
  }
}

std::string nextEventLine(testsupport::ChildProcess& child, const std::string& name) {
  const auto deadline = Clock::now() + 15s;
  while (Clock::now() < deadline) {
    const auto line = child.readLine(2s);
    if (line && nlohmann::json::parse(*line)["event"] == name) return *line;
  }
  return {};
}

}  // namespace

int main() {
  ::setenv("PROJECT_BINARY_DIR", BUILD_DIRECTORY, 0);
  testsupport::XvfbServer server({.width = 1920, .height = 1080, .windowManager = false});
  testsupport::TestWindow window(server.display(),
                                 {"--class", "zoom", "--title", "Zoom Meeting", "--size",
                                  "1920x1080", "--position", "0,0", "--pattern"});
  testsupport::ChildProcess sightline(testsupport::builtProgram("sightline/sightline"), {},
                                      server.environment());
  if (nextEventLine(sightline, "ready").empty()) return 1;
  sightline.write("{\"cmd\":\"start-capture\",\"windowId\":" + std::to_string(window.id()) +
                  "}\n");
  const std::string started = nextEventLine(sightline, "capture-started");
  if (started.empty()) return 1;
  std::printf("%s\n", started.c_str());
  testsupport::RingFile ring(nlohmann::json::parse(started)["shm"].get<std::string>());

  testsupport::ChildProcess ffmpeg(
      "/usr/bin/ffmpeg",
      {"-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "30", "-window_id",
       std::to_string(window.id()), "-i", server.display(), "-f", "null", "-"},
      server.environment());

  // The content changes 60 times a second: every capture slot sees a new picture.
  const auto changeUntil = [&](Clock::time_point end) {
    static const char* colours[] = {"content solid ff0000", "content solid 00ff00",
                                    "content pattern", "content solid 0000ff"};
    auto next = Clock::now();
    for (int i = 0; Clock::now() < end; ++i) {
      window.command(colours[i % 4]);
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
  };
  changeUntil(Clock::now() + 1s);  // warm up
  const Span changing = beginSpan(sightline.pid(), ffmpeg.pid(), ring);
  changeUntil(Clock::now() + 10s);
  report("changing 1920x1080 window, 60 changes/s", changing, sightline.pid(), ffmpeg.pid(),
         ring);
  ffmpeg.kill(SIGTERM);
  ffmpeg.waitForExit(5s);

  std::this_thread::sleep_for(1s);
  const Span still = beginSpan(sightline.pid(), 0, ring);
  std::this_thread::sleep_for(10s);
  report("unchanged 1920x1080 window", still, sightline.pid(), 0, ring);
  return 0;
}

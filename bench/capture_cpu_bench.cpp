// What capturing a call window costs, beside reference grabbers of the same window, in one run on
// a private Xvfb. A 1280x800 window changes 30 times a second; in turn, each alone:
//  - nobody grabs it (the X server's share for drawing the changes);
//  - sightline captures it into its 1152x720 ring (start-capture ... stop-capture);
//  - ffmpeg grabs it at 30 fps into the null muxer, without scaling (x11grab, grab only);
//  - GStreamer grabs it and scales it to 1152x720 BGRA at 30 fps
//    (ximagesrc xid=... ! videoscale ! videoconvert ! video/x-raw,format=BGRA,width=1152,
//    height=720,framerate=30/1 ! fakesink; videoscale alone cannot turn ximagesrc's BGRx into
//    BGRA).
// Each grabber is measured with the X server's CPU over the same span, since the server does the
// grabbing's copies; the rounds repeat to show the spread, and the ratios compare the means.
// Then sightline captures the window unchanged for 10 s, which should cost nothing.
// CPU is user + system time from /proc/PID/stat over wall time, in percent of one core. A reference
// grabber that is not installed is skipped with a line that says so.
//
//   build/release/bench/capture_cpu_bench
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "process_cpu.hpp"
#include "support/child_process.hpp"
#include "support/ring_file.hpp"
#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr auto kWarmUp = 1s;
constexpr auto kSpan = 10s;

// The full path of a program found on $PATH, or none.
std::optional<std::string> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::string candidate = directory + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Changes the window's content 30 times a second until `end`.
void changeUntil(testsupport::TestWindow& window, Clock::time_point end) {
  static const char* contents[] = {"content solid ff0000", "content pattern",
                                   "content solid 0000ff", "content solid 808080"};
  static int next = 0;
  auto due = Clock::now();
  while (Clock::now() < end) {
    window.command(contents[next++ % 4]);
    due += std::chrono::microseconds(33333);
    std::this_thread::sleep_until(due);
  }
}

// CPU in percent of one core of a grabber and of the X server over one span.
struct Share {
  double grabber = 0;
  double server = 0;
  double total() const { return grabber + server; }
};

// Runs the window's changes for a warm-up and then a measured span, measuring `grabber` (none:
// the server alone) and the X server.
Share measure(testsupport::TestWindow& window, pid_t server, std::optional<pid_t> grabber) {
  changeUntil(window, Clock::now() + kWarmUp);
  const auto start = Clock::now();
  const double grabberStart = grabber ? cpuSeconds(*grabber) : 0;
  const double serverStart = cpuSeconds(server);
  changeUntil(window, start + kSpan);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Share share;
  if (grabber) share.grabber = 100.0 * (cpuSeconds(*grabber) - grabberStart) / wall;
  share.server = 100.0 * (cpuSeconds(server) - serverStart) / wall;
  return share;
}

std::optional<nlohmann::json> nextEvent(testsupport::ChildProcess& child, const std::string& name) {
  const auto deadline = Clock::now() + 15s;
  while (Clock::now() < deadline) {
    const auto line = child.readLine(2s);
    if (!line) continue;
    auto event = nlohmann::json::parse(*line, nullptr, false);
    if (!event.is_discarded() && event["event"] == name) return event;
  }
  return std::nullopt;
}

struct Grabber {
  std::string name;
  std::optional<std::string> missing;  // why it is skipped
  // Starts grabbing and returns the process to measure; stops when the returned function runs.
  std::function<std::pair<pid_t, std::function<void()>>()> start;
  std::vector<Share> rounds;
  std::string note;  // printed after each round's figures
};

Share mean(const std::vector<Share>& shares) {
  Share sum;
  for (const Share& s : shares) {
    sum.grabber += s.grabber / static_cast<double>(shares.size());
    sum.server += s.server / static_cast<double>(shares.size());
  }
  return sum;
}

void printShare(const char* label, const Share& share, bool withGrabber) {
  if (withGrabber) {
    std::printf("  %-34s %5.2f + X %5.2f = %5.2f\n", label, share.grabber, share.server,
                share.total());
  } else {
    std::printf("  %-34s         X %5.2f\n", label, share.server);
  }
}

}  // namespace

int main() {
  ::setenv("PROJECT_BINARY_DIR", BUILD_DIRECTORY, 0);
  testsupport::XvfbServer server({.width = 1920, .height = 1080, .windowManager = false});
  testsupport::TestWindow window(server.display(),
                                 {"--class", "zoom", "--title", "Zoom Meeting", "--size",
                                  "1280x800", "--position", "0,0", "--pattern"});
  const std::string windowId = std::to_string(window.id());
  testsupport::ChildProcess sightline(testsupport::builtProgram("sightline/sightline"), {},
                                      server.environment());
  if (!nextEvent(sightline, "ready")) {
    std::fprintf(stderr, "sightline did not start\n");
    return 1;
  }

  // sightline: a new capture per round, stopped at its end so it costs nothing meanwhile.
  std::optional<testsupport::RingFile> ring;
  uint32_t framesAtStart = 0;
  Grabber sightlineGrabber{"sightline", std::nullopt, nullptr, {}, {}};
  sightlineGrabber.start = [&]() -> std::pair<pid_t, std::function<void()>> {
    sightline.write("{\"cmd\":\"start-capture\",\"windowId\":" + windowId + "}\n");
    const auto started = nextEvent(sightline, "capture-started");
    if (!started) {
      std::fprintf(stderr, "sightline did not start capturing\n");
      std::exit(1);
    }
    ring.emplace((*started)["shm"].get<std::string>());
    framesAtStart = ring->frameCount();
    const auto since = Clock::now();
    return {sightline.pid(), [&, since] {
              const double wall = std::chrono::duration<double>(Clock::now() - since).count();
              char note[96];
              std::snprintf(note, sizeof note, "(%.1f frames/s into the ring)",
                            (ring->frameCount() - framesAtStart) / wall);
              sightlineGrabber.note = note;
              sightline.write("{\"cmd\":\"stop-capture\"}\n");
              ring.reset();
            }};
  };

  std::vector<std::unique_ptr<testsupport::ChildProcess>> references;
  const auto runReference = [&](const std::string& program, std::vector<std::string> arguments) {
    references.push_back(
        std::make_unique<testsupport::ChildProcess>(program, arguments, server.environment()));
    testsupport::ChildProcess* child = references.back().get();
    return std::pair<pid_t, std::function<void()>>{child->pid(), [child] {
                                                      child->kill(SIGTERM);
                                                      child->waitForExit(5s);
                                                    }};
  };

  const auto ffmpeg = findProgram("ffmpeg");
  Grabber ffmpegGrabber{"ffmpeg x11grab, grab only",
                        ffmpeg ? std::nullopt
                               : std::optional<std::string>("ffmpeg is not installed"),
                        nullptr,
                        {},
                        {}};
  ffmpegGrabber.start = [&] {
    return runReference(*ffmpeg, {"-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate",
                                  "30", "-window_id", windowId, "-i", server.display(), "-f",
                                  "null", "-"});
  };

  const auto gstLaunch = findProgram("gst-launch-1.0");
  const bool gstElements =
      gstLaunch && std::system("gst-inspect-1.0 --exists ximagesrc && gst-inspect-1.0 --exists "
                               "videoscale && gst-inspect-1.0 --exists videoconvert") == 0;
  Grabber gstGrabber{"GStreamer grab + scale",
                     gstElements ? std::nullopt
                                 : std::optional<std::string>(
                                       "GStreamer (gst-launch-1.0 with ximagesrc, videoscale and "
                                       "videoconvert) is not installed"),
                     nullptr,
                     {},
                     {}};
  gstGrabber.start = [&] {
    return runReference(*gstLaunch,
                        {"-q", "ximagesrc", "xid=" + windowId, "!", "videoscale", "!",
                         "videoconvert", "!",
                         "video/x-raw,format=BGRA,width=1152,height=720,framerate=30/1", "!",
                         "fakesink"});
  };

  std::printf("1280x800 window changing 30 times a second; sightline and GStreamer scale it to\n"
              "1152x720. CPU in %% of one core, each grabber alone with the X server's share,\n"
              "%d rounds of %.0f s.\n",
              kRounds, std::chrono::duration<double>(kSpan).count());
  for (Grabber* grabber : {&ffmpegGrabber, &gstGrabber}) {
    if (grabber->missing) std::printf("skipped: %s: %s\n", grabber->name.c_str(), grabber->missing->c_str());
  }

  std::vector<Share> serverAlone;
  for (int round = 1; round <= kRounds; ++round) {
    std::printf("round %d\n", round);
    serverAlone.push_back(measure(window, server.serverPid(), std::nullopt));
    printShare("nobody grabbing", serverAlone.back(), false);
    for (Grabber* grabber : {&sightlineGrabber, &ffmpegGrabber, &gstGrabber}) {
      if (grabber->missing) continue;
      grabber->note.clear();
      auto [pid, stop] = grabber->start();
      grabber->rounds.push_back(measure(window, server.serverPid(), pid));
      stop();
      printShare(grabber->name.c_str(), grabber->rounds.back(), true);
      if (!grabber->note.empty()) std::printf("  %34s %s\n", "", grabber->note.c_str());
    }
  }

  std::printf("mean\n");
  printShare("nobody grabbing", mean(serverAlone), false);
  for (Grabber* grabber : {&sightlineGrabber, &ffmpegGrabber, &gstGrabber}) {
    if (!grabber->missing) printShare(grabber->name.c_str(), mean(grabber->rounds), true);
  }
  const double ours = mean(sightlineGrabber.rounds).total();
  if (!ffmpegGrabber.missing) {
    std::printf("sightline+X / ffmpeg grab-only+X:   %.2f (goal <= 1.25)\n",
                ours / mean(ffmpegGrabber.rounds).total());
  }
  if (!gstGrabber.missing) {
    std::printf("sightline+X / GStreamer grab+scale+X: %.2f (goal <= 0.75)\n",
                ours / mean(gstGrabber.rounds).total());
  }

  // The window unchanged while sightline captures it.
  sightline.write("{\"cmd\":\"start-capture\",\"windowId\":" + windowId + "}\n");
  const auto started = nextEvent(sightline, "capture-started");
  if (!started) return 1;
  testsupport::RingFile stillRing((*started)["shm"].get<std::string>());
  std::this_thread::sleep_for(1s);
  const uint32_t frames = stillRing.frameCount();
  const double sightlineStart = cpuSeconds(sightline.pid());
  const double serverStart = cpuSeconds(server.serverPid());
  std::this_thread::sleep_for(10s);
  std::printf("unchanged window, 10 s: sightline %.2f %%, X %.2f %%, %u frames written\n",
              10.0 * (cpuSeconds(sightline.pid()) - sightlineStart),
              10.0 * (cpuSeconds(server.serverPid()) - serverStart),
              stillRing.frameCount() - frames);
  sightline.write("{\"cmd\":\"stop-capture\"}\n");
  // The end of its input ends sightline, which removes its ring; killing it would leave the ring.
  sightline.closeStdin();
  sightline.waitForExit(5s);
  return 0;
}

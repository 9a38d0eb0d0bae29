// What capturing a window costs on KWin (KDE Plasma's compositor) on Wayland, beside GStreamer's
// capture of the same window, in one run on a private headless KWin (virtual backend, 1600x1000)
// holding a 1280x800 window whole at 0,40, as on GNOME Shell. The window is the GNOME
// benchmark's native Wayland client: a GTK 4 window under gjs, drawn with cairo into shared
// memory, whose frame is 1280x800 and whose body is filled with a new colour 30 times a second.
// In turn, each alone:
//  - nobody captures it (KWin's share for drawing the changes);
//  - sightline captures it into its 1152x720 ring (start-capture ... stop-capture): KWin's
//    screencast of the window (zkde_screencast_unstable_v1 stream_window) over PipeWire, scaled.
//    sightline runs from a copy that its `--setup` granted the screencasts;
//  - GStreamer converts and scales a screencast of the same window to 1152x720 BGRA
//    (pipewiresrc path=<node> ! videoconvert ! videoscale !
//    video/x-raw,format=BGRA,width=1152,height=720 ! fakesink). This program opens that cast
//    itself through sightline's KWin client, in a copy of itself that runs as the session's user,
//    which a desktop file of its own grants the screencasts, and that holds the cast until its
//    standard input ends; that copy's CPU counts as GStreamer's. fakesink prints each buffer it
//    gets (gst-launch-1.0 -v, fakesink silent=false), which tells how many frames the pipeline
//    took.
// Each is measured with KWin's CPU over the same span, since KWin renders the window into the
// cast's buffers; PipeWire's daemon, which passes the buffers on, is shown apart. Each line also
// gives how many frames a second the window drew (it counts them), which is how many KWin had to
// show, and each grabber's frames a second and its own CPU time a frame. The rounds repeat to
// show the spread, and the ratio compares the means. Last come what each grabber adds to KWin's
// share alone, the CPU time a frame the window drew of KWin and of each grabber with KWin, and
// the ratio of those. Then sightline captures the window unchanged for 10 s, which should cost
// nothing.
// CPU is user + system time from /proc/PID/stat over wall time, in percent of one core. Run as
// root, the session and everything in it run as the user nobody.
//
//   build/release/bench/kde_capture_cpu_bench
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture_rounds.hpp"
#include "sightline/platform/kde/kwin_grant_setup.hpp"
#include "sightline/platform/kde/kwin_screencast.hpp"
#include "support/child_process.hpp"
#include "support/kwin_session.hpp"

namespace bench {
namespace {

// The desktop file that grants this program's copy KWin's screencasts.
constexpr const char* kGrantFileName = "kde-capture-cpu-bench.desktop";
// KWin reads a new desktop file within about a second.
constexpr auto kGrantBudget = 10s;

// A screencast of the window with KWin's internal id `uuid`, for the cast holder. The grant's
// desktop file is written shortly before: the connection is made again until KWin offers it the
// screencasts.
CastOpener kwinCastOf(const std::string& uuid) {
  return [uuid](sightline::CastEndHandler onEnd)
             -> sightline::PlatformResult<std::unique_ptr<sightline::WindowCast>> {
    using Result = sightline::PlatformResult<std::unique_ptr<sightline::WindowCast>>;
    const auto deadline = Clock::now() + kGrantBudget;
    for (;;) {
      auto screencast = sightline::KWinScreencast::connect();
      if (!screencast) return Result::failure(screencast.error());
      if (screencast.value()->granted()) {
        return screencast.value()->castWindow(uuid, std::move(onEnd));
      }
      if (Clock::now() >= deadline) {
        return Result::failure("KWin did not grant its screencasts to " + ownPath());
      }
      std::this_thread::sleep_for(250ms);
    }
  };
}

// The session's XDG_DATA_HOME.
std::string dataHome(const testsupport::KWinSession& session) {
  for (const std::string& entry : session.environment()) {
    if (entry.rfind("XDG_DATA_HOME=", 0) == 0) return entry.substr(14);
  }
  throw std::runtime_error("the session has no XDG_DATA_HOME");
}

// Grants the copy of this program that the session's user runs KWin's screencasts, through a
// desktop file in that user's applications folder.
void grantOwnCopy(const testsupport::KWinSession& session) {
  const std::string copy = session.programCopy(ownPath());
  const auto text = sightline::kwinGrantDesktopFile(copy);
  if (!text) throw std::runtime_error("no desktop file can name " + copy);
  const std::string path = dataHome(session) + "/applications/" + kGrantFileName;
  std::ofstream(path) << *text;
  if (::chown(path.c_str(), session.uid(), static_cast<gid_t>(-1)) != 0 ||
      ::chmod(path.c_str(), 0644) != 0) {
    throw std::runtime_error("cannot hand " + path + " to the session's user");
  }
}

// The installed KWin's version ("5.27.5"), or "" when the package manager does not know it.
std::string installedKWinVersion() {
  std::string version;
  if (FILE* query = ::popen("dpkg-query -W -f='${Version}' kwin-wayland 2>/dev/null", "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, query)) version += buffer;
    ::pclose(query);
  }
  // Without the epoch ("4:") and the packaging's revision ("-3").
  if (const size_t colon = version.find(':'); colon != std::string::npos) {
    version.erase(0, colon + 1);
  }
  if (const size_t dash = version.find('-'); dash != std::string::npos) version.erase(dash);
  return version;
}

bool placedAsAsked(const testsupport::KWinWindow& window) {
  return std::lround(window.frame.x) == kWindowX && std::lround(window.frame.y) == kWindowY &&
         std::lround(window.frame.width) == kWindowWidth &&
         std::lround(window.frame.height) == kWindowHeight;
}

// The benchmark. A failure on the way returns or throws, so that the session ends with
// everything in it.
int run() {
  const std::string version = installedKWinVersion();
  if (version.empty() || ::access("/usr/bin/kwin_wayland", X_OK) != 0) {
    std::fprintf(stderr, "KWin (kwin_wayland) is not installed\n");
    return 1;
  }
  if (!gstreamerInstalled()) return 1;
  const std::string sightlineProgram = testsupport::builtProgram("sightline/sightline");

  testsupport::KWinSession session(
      desktopOptions<testsupport::KWinSession::Options>(sightlineProgram));
  const auto setup = session.runAsUser({sightlineProgram, "--setup"});
  if (setup.status != 0) {
    std::fprintf(stderr, "sightline --setup failed: %s%s", setup.output.c_str(),
                 setup.errors.c_str());
    return 1;
  }
  grantOwnCopy(session);
  const Processes processes{session.kwinPid(), session.pipeWirePid()};
  const Compositor kwin{"KWin", "KWin"};

  auto window = ChangingWindow::open(session);
  auto listed = session.waitForWindow(
      [](const testsupport::KWinWindow& window) { return window.caption == kTitle; }, 30s);
  if (!listed) {
    std::fprintf(stderr, "the window did not show\n");
    return 1;
  }
  // At the place and size the benchmark names. KWin applies a Wayland client's new size once the
  // client has drawn it: the move is asked again until it holds.
  const std::string uuid = listed->internalId;
  const auto placeDeadline = Clock::now() + 15s;
  while (!placedAsAsked(*listed) && Clock::now() < placeDeadline) {
    session.moveWindow(uuid, kWindowX, kWindowY);
    session.resizeWindow(uuid, kWindowWidth, kWindowHeight);
    std::this_thread::sleep_for(300ms);
    listed = session.waitForWindow(
        [&](const testsupport::KWinWindow& window) { return window.internalId == uuid; }, 5s);
    if (!listed) {
      std::fprintf(stderr, "the window has gone\n");
      return 1;
    }
  }
  if (!placedAsAsked(*listed)) {
    std::fprintf(stderr, "the window is not %dx%d at %d,%d: %gx%g at %g,%g\n", kWindowWidth,
                 kWindowHeight, kWindowX, kWindowY, listed->frame.width, listed->frame.height,
                 listed->frame.x, listed->frame.y);
    return 1;
  }

  return measureCapture(
      session, sightlineProgram, *window, {ownPath(), "--hold-cast", uuid}, processes, kwin, [&] {
        std::printf(
            "KWin %s, headless (virtual backend), %dx%d. A native Wayland window (GTK 4,\n"
            "cairo) with a %dx%d frame at %d,%d whose body changes colour 30 times a second;\n"
            "sightline and GStreamer scale it to %dx%d. CPU in %% of one core, each alone\n"
            "with KWin's share (PipeWire's daemon apart), %d rounds of %.0f s.\n",
            version.c_str(), kScreenWidth, kScreenHeight, kWindowWidth, kWindowHeight, kWindowX,
            kWindowY, kCaptureWidth, kCaptureHeight, kRounds,
            std::chrono::duration<double>(kSpan).count());
      });
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  return bench::captureBenchMain(argc, argv, BUILD_DIRECTORY, bench::kwinCastOf, bench::run);
}

// What capturing a window costs on GNOME Shell on Wayland, beside GStreamer's capture of the same
// window, in one run on a private headless GNOME Shell whose virtual monitor (1600x1000) holds a
// 1280x800 window whole below the top bar. The window is a native Wayland client: a GTK 4 window
// under gjs, drawn with cairo into shared memory, whose frame is 1280x800 and whose body is filled
// with a new colour 30 times a second. In turn, each alone:
//  - nobody captures it (the shell's share for drawing the changes);
//  - sightline captures it into its 1152x720 ring (start-capture ... stop-capture): Mutter's
//    screen cast of the window (RecordWindow) over PipeWire, cut to the window's frame and scaled;
//  - GStreamer converts and scales a screen cast of the same window to 1152x720 BGRA
//    (pipewiresrc path=<node> ! videoconvert ! videoscale !
//    video/x-raw,format=BGRA,width=1152,height=720 ! fakesink). This program opens that cast
//    itself, as sightline does, in a copy of itself that runs as the session's user and holds the
//    cast until its standard input ends; that copy's CPU counts as GStreamer's. fakesink prints
//    each buffer it gets (gst-launch-1.0 -v, fakesink silent=false), which tells how many frames
//    the pipeline took.
// Each is measured with the shell's CPU over the same span, since the shell renders the window
// into the cast's buffers; PipeWire's daemon, which passes the buffers on, is shown apart. Each
// line also gives how many frames a second the window drew (it counts them), which is how many
// the shell had to show, and each grabber's frames a second and its own CPU time a frame. The
// rounds repeat to show the spread, and the ratio compares the means. Last come what each grabber
// adds to the shell's share alone, and the CPU time a frame the window drew of the shell and of
// each grabber with the shell, and the ratio of those: with Mesa's software renderer the shell's
// drawing of the screen outweighs both grabbers, and a grabber that takes CPU away from it leaves
// it fewer frames to draw, which lowers the shell's share. Then sightline captures the window
// unchanged for 10 s, which should cost nothing.
// CPU is user + system time from /proc/PID/stat over wall time, in percent of one core. Run as
// root, the session and everything in it run as the user nobody.
//
//   build/release/bench/gnome_capture_cpu_bench
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture_rounds.hpp"
#include "sightline/platform/dbus/session_bus.hpp"
#include "sightline/platform/gnome/mutter_screen_cast.hpp"
#include "support/child_process.hpp"
#include "support/gnome_session.hpp"

namespace bench {
namespace {

using nlohmann::json;

// A screen cast of the shell's window `shellWindowId`, for the cast holder.
CastOpener mutterCastOf(const std::string& shellWindowId) {
  return [shellWindowId](sightline::CastEndHandler onEnd)
             -> sightline::PlatformResult<std::unique_ptr<sightline::WindowCast>> {
    using Result = sightline::PlatformResult<std::unique_ptr<sightline::WindowCast>>;
    auto bus = sightline::SessionBus::connect();
    if (!bus) return Result::failure("session bus: " + bus.error());
    auto cast = sightline::MutterScreenCast::recordWindow(
        bus.value(), std::stoull(shellWindowId), std::move(onEnd));
    if (!cast) return Result::failure(cast.error());
    return Result::success(std::move(cast.value()));
  };
}

// The shell's facts about the first window titled `title`, from sightline's extension.
std::optional<json> shellWindow(const testsupport::GnomeSession& session,
                                const std::string& title) {
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    const auto result = session.runAsUser(
        {"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
         "/org/sightline/WindowList", "--method", "org.sightline.WindowList1.GetWindows"});
    const auto text = testsupport::gdbusStringReply(result.output);
    const json listing = text ? json::parse(*text, nullptr, false) : json();
    if (listing.is_object()) {
      for (const json& window : listing["windows"]) {
        if (window["title"] == title) return window;
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

bool moveWindow(const testsupport::GnomeSession& session, const std::string& method,
                uint64_t shellId, int a, int b) {
  const auto result = session.runAsUser(
      {"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
       "/org/sightline/tests/WindowMover", "--method", "org.sightline.tests.WindowMover1." + method,
       std::to_string(shellId), std::to_string(a), std::to_string(b)});
  if (result.status != 0) std::fprintf(stderr, "%s: %s", method.c_str(), result.errors.c_str());
  return result.status == 0;
}

// The benchmark. A failure on the way returns or throws, so that the session ends with
// everything in it.
int run() {
  const auto version = testsupport::installedGnomeShellVersion();
  if (!version) {
    std::fprintf(stderr, "GNOME Shell is not installed\n");
    return 1;
  }
  if (!gstreamerInstalled()) return 1;
  const std::string sightlineProgram = testsupport::builtProgram("sightline/sightline");

  auto options = desktopOptions<testsupport::GnomeSession::Options>(sightlineProgram);
  options.beforeShell = {{sightlineProgram, "--setup"}};
  options.extraExtensions = {testsupport::windowMoverExtension(*version)};
  options.waitForObject = {{"org.gnome.Shell", "/org/sightline/WindowList"}};
  testsupport::GnomeSession session(options);
  const Processes processes{session.shellPid(), session.pipeWirePid()};
  const Compositor shell{"shell", "the shell"};

  auto window = ChangingWindow::open(session);
  const auto listed = shellWindow(session, kTitle);
  if (!listed) {
    std::fprintf(stderr, "the window did not show\n");
    return 1;
  }
  const uint64_t shellId = (*listed)["id"].get<uint64_t>();
  // Below the top bar, at the size the benchmark names. A window the shell has only just mapped
  // may still be placed after the first move: the move is asked again until it holds.
  const auto placedAsAsked = [](const std::optional<json>& window) {
    return window && (*window)["frame"] == json{{"x", kWindowX}, {"y", kWindowY},
                                                {"width", kWindowWidth}, {"height", kWindowHeight}};
  };
  std::optional<json> placed;
  const auto placeDeadline = Clock::now() + 15s;
  while (!placedAsAsked(placed) && Clock::now() < placeDeadline) {
    if (!moveWindow(session, "Move", shellId, kWindowX, kWindowY) ||
        !moveWindow(session, "Resize", shellId, kWindowWidth, kWindowHeight)) {
      return 1;
    }
    std::this_thread::sleep_for(300ms);
    placed = shellWindow(session, kTitle);
  }
  if (!placedAsAsked(placed)) {
    std::fprintf(stderr, "the window is not %dx%d at %d,%d: %s\n", kWindowWidth, kWindowHeight,
                 kWindowX, kWindowY, placed ? placed->dump().c_str() : "gone");
    return 1;
  }

  return measureCapture(
      session, sightlineProgram, *window, {ownPath(), "--hold-cast", std::to_string(shellId)},
      processes, shell, [&] {
        std::printf(
            "GNOME Shell %d, headless, %dx%d. A native Wayland window (GTK 4, cairo) with a\n"
            "%dx%d frame at %d,%d whose body changes colour 30 times a second; sightline and\n"
            "GStreamer scale it to %dx%d. CPU in %% of one core, each alone with the shell's\n"
            "share (PipeWire's daemon apart), %d rounds of %.0f s.\n",
            *version, kScreenWidth, kScreenHeight, kWindowWidth, kWindowHeight,
            kWindowX, kWindowY, kCaptureWidth, kCaptureHeight, kRounds,
            std::chrono::duration<double>(kSpan).count());
      });
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  return bench::captureBenchMain(argc, argv, BUILD_DIRECTORY, bench::mutterCastOf, bench::run);
}

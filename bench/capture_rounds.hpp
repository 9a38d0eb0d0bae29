#pragma once

// What the capture benchmarks on a private headless Wayland desktop (GNOME Shell, KWin) share:
// the changing window they cast, the CPU of a grabber, of the compositor and of PipeWire's
// daemon over one span, the rounds with their means and ratios, sightline's and GStreamer's
// grabbers, sightline on the unchanged window, the screen cast that a copy of the benchmark holds
// for GStreamer, and the entry that runs a benchmark.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sightline/platform/pipewire/cast_window_stream.hpp"
#include "support/child_process.hpp"
#include "support/headless_desktop.hpp"

namespace bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr auto kWarmUp = 1s;
constexpr auto kSpan = 10s;

// The desktop's screen, and the call window's place and size on it (below GNOME Shell's top
// bar); sightline's ring and GStreamer's pipeline scale the window to the capture size.
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 800;
constexpr int kWindowX = 0;
constexpr int kWindowY = 40;
constexpr const char* kTitle = "Zoom Meeting";
constexpr int kCaptureWidth = 1152;
constexpr int kCaptureHeight = 720;

// A native Wayland window on the desktop: a GTK 4 window under gjs whose body takes the next of
// four colours at each change, drawn with cairo into shared memory (as a client without a GPU
// draws; GTK's GL renderer would draw with Mesa's software renderer here), which counts the
// times it has drawn its body and closes when it ends.
class ChangingWindow {
 public:
  // Opens the window titled kTitle, kWindowWidth x kWindowHeight as it asks, as the desktop's
  // user.
  static std::unique_ptr<ChangingWindow> open(const testsupport::HeadlessDesktop& desktop);

  // Changes the body's colour 30 times a second until `end`.
  void changeUntil(Clock::time_point end);
  // Changes it until `done` holds, at most `timeout`; whether `done` came to hold.
  bool changeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // The frames the window has drawn since it started: the frames the compositor had to show;
  // -1 when the window does not answer.
  int64_t framesDrawn();

 private:
  explicit ChangingWindow(std::unique_ptr<testsupport::ChildProcess> process)
      : process_(std::move(process)) {}
  std::unique_ptr<testsupport::ChildProcess> process_;
};

// The processes measured with every grabber.
struct Processes {
  pid_t compositor;
  pid_t pipewire;
};

// How the printed lines name the compositor: "shell" and "the shell", or "KWin" twice.
struct Compositor {
  std::string name;     // in sums such as "sightline+shell"
  std::string subject;  // in sentences such as "the shell's share"
};

// This program's own path.
std::string ownPath();

// The options of a desktop (GnomeSession's, KWinSession's) for a capture benchmark: the screen's
// size, and sightline and this program copied where the desktop's user can run them, wherever
// the build is.
template <class Options>
Options desktopOptions(const std::string& sightlineProgram) {
  Options options;
  options.width = kScreenWidth;
  options.height = kScreenHeight;
  options.programs = {sightlineProgram, ownPath()};
  return options;
}

// Whether gst-launch-1.0 has pipewiresrc, videoconvert and videoscale; says so when not.
bool gstreamerInstalled();

// What is measured once the desktop shows the window where it belongs:
//  - `sightlineProgram` starts as the desktop's user, and must detect the window as a call;
//  - `printHeading` prints what the run measures;
//  - in kRounds rounds, each alone over kSpan after kWarmUp while the window changes: nobody
//    capturing; sightline capturing the window into its ring (start-capture ... stop-capture);
//    GStreamer converting and scaling a screen cast of the window to the capture size in BGRA
//    (pipewiresrc path=<node> ! videoconvert ! videoscale ! video/x-raw,format=BGRA,... !
//    fakesink), a new cast and pipeline per round. `castHolder` runs as the desktop's user to
//    open that cast: it prints "node <PipeWire node id>" and holds the cast until its standard
//    input ends (see holdCast); its CPU counts as GStreamer's. fakesink prints each buffer it
//    gets (gst-launch-1.0 -v, fakesink silent=false), which tells how many frames it took;
//  - the means, the ratio of sightline with the compositor to GStreamer with the compositor
//    (goal <= 0.75), what each adds to the compositor's share alone, CPU time a frame the window
//    drew, and the caps pipewiresrc agreed with the cast;
//  - sightline capturing the window unchanged for 10 s, with the frames it wrote.
// Each share is CPU in percent of one core from /proc/PID/stat over wall time, of the grabber,
// of the compositor and of PipeWire's daemon. Ends sightline through its input (which removes
// its ring) and shows its standard error, if any. Returns the benchmark's exit status; throws
// when a grabber does not start.
int measureCapture(const testsupport::HeadlessDesktop& desktop, const std::string& sightlineProgram,
                   ChangingWindow& window, const std::vector<std::string>& castHolder,
                   const Processes& processes, const Compositor& compositor,
                   const std::function<void()>& printHeading);

// Opens a screen cast with the end handler it is given.
using CastOpener = std::function<sightline::PlatformResult<std::unique_ptr<sightline::WindowCast>>(
    sightline::CastEndHandler)>;

// The cast holder, in a copy of the benchmark run as the desktop's user: opens the cast, prints
// "node <PipeWire node id>" and holds the cast until standard input ends. Returns the exit
// status.
int holdCast(const CastOpener& open);

// The entry of a capture benchmark: `program --hold-cast ARGUMENT` runs holdCast(opener of
// ARGUMENT); anything else runs the benchmark, with PROJECT_BINARY_DIR set to `buildDirectory`
// unless it is set, each figure printed as it is measured (also into a pipe or a file), and a
// failure thrown on the way printed and turned into status 1.
int captureBenchMain(int argc, char** argv, const char* buildDirectory,
                     const std::function<CastOpener(const std::string&)>& castOpener,
                     const std::function<int()>& run);

}  // namespace bench

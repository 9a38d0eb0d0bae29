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
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "process_cpu.hpp"
#include "sightline/platform/dbus/session_bus.hpp"
#include "sightline/platform/gnome/mutter_screen_cast.hpp"
#include "support/child_process.hpp"
#include "support/gnome_session.hpp"
#include "support/ring_file.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr auto kWarmUp = 1s;
constexpr auto kSpan = 10s;
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 800;
constexpr int kWindowX = 0;
constexpr int kWindowY = 40;  // below the top bar
constexpr const char* kTitle = "Zoom Meeting";

// The changing window: a GTK 4 window whose body takes the next of four colours for each "next"
// on standard input, which answers "count" with the number of times it has drawn its body, and
// which closes when its input ends. Cairo draws it into shared memory, as a client without a GPU
// does; GTK's GL renderer would draw it with Mesa's software renderer here.
constexpr const char* kWindowScript = R"(imports.gi.versions.Gtk = '4.0';
const {Gio, GLib, Gtk} = imports.gi;
Gtk.init();
const colours = [[1, 0, 0], [0, 0, 1], [0.5, 0.5, 0.5], [0, 0.6, 0]];
let next = 0;
let drawn = 0;
const area = new Gtk.DrawingArea({hexpand: true, vexpand: true});
area.set_draw_func((widget, cr) => {
  const [r, g, b] = colours[next % colours.length];
  cr.setSourceRGB(r, g, b);
  cr.paint();
  cr.$dispose();
  drawn += 1;
});
const window = new Gtk.Window({title: ARGV[0], default_width: 1280, default_height: 800});
window.set_child(area);
const loop = new GLib.MainLoop(null, false);
window.connect('close-request', () => { loop.quit(); return false; });
window.present();
const input = new Gio.DataInputStream({
  base_stream: new Gio.UnixInputStream({fd: 0, close_fd: false})});
function readLine() {
  input.read_line_async(GLib.PRIORITY_DEFAULT, null, (stream, result) => {
    const [line] = stream.read_line_finish_utf8(result);
    if (line === null) { loop.quit(); return; }
    if (line === 'count') {
      print(drawn);
    } else {
      next += 1;
      area.queue_draw();
    }
    readLine();
  });
}
readLine();
loop.run();
)";

// The cast holder: run as the session's user, it opens a screen cast of the shell's window
// `shellWindowId`, prints "node <PipeWire node id>" and holds the cast until its standard input
// ends.
int holdCast(const std::string& shellWindowId) {
  auto bus = sightline::SessionBus::connect();
  if (!bus) {
    std::fprintf(stderr, "session bus: %s\n", bus.error().c_str());
    return 1;
  }
  auto cast = sightline::MutterScreenCast::recordWindow(
      bus.value(), std::stoull(shellWindowId), [](const std::string& description) {
        std::fprintf(stderr, "the cast ended: %s\n", description.c_str());
      });
  if (!cast) {
    std::fprintf(stderr, "%s\n", cast.error().c_str());
    return 1;
  }
  std::printf("node %u\n", cast.value()->pipeWireNode());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}

// The session's window: the changes of its content, and how many times it has drawn itself.
class ChangingWindow {
 public:
  explicit ChangingWindow(std::unique_ptr<testsupport::ChildProcess> process)
      : process_(std::move(process)) {}

  // Changes the body's colour 30 times a second until `end`.
  void changeUntil(Clock::time_point end) {
    auto due = Clock::now();
    while (Clock::now() < end) {
      process_->write("next\n");
      due += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(due);
    }
  }

  // Changes it until `done` holds, at most `timeout`; whether `done` came to hold.
  bool changeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (done()) return true;
      changeUntil(Clock::now() + 100ms);
    }
    return done();
  }

  // The frames the window has drawn since it started: the frames the shell had to show.
  int64_t framesDrawn() {
    process_->write("count\n");
    const auto line = process_->readLine(5s);
    return line ? std::stoll(*line) : -1;
  }

 private:
  std::unique_ptr<testsupport::ChildProcess> process_;
};

// Over one span: CPU in percent of one core of a grabber, of the shell and of PipeWire's daemon,
// and frames a second that the window drew and that the grabber took.
struct Share {
  double grabber = 0;
  double shell = 0;
  double pipewire = 0;
  double drawn = 0;
  double taken = 0;
  double total() const { return grabber + shell; }
};

struct Processes {
  pid_t shell;
  pid_t pipewire;
};

// What a running grabber is measured by: its processes (none: the shell alone), and a count of
// the frames it has taken.
struct Measured {
  std::vector<pid_t> pids;
  std::function<int64_t()> framesTaken;
};

// Runs the window's changes for a warm-up and then a measured span, measuring the grabber, the
// shell and PipeWire.
Share measure(ChangingWindow& window, const Processes& session, const Measured& grabber) {
  window.changeUntil(Clock::now() + kWarmUp);
  const auto cpuOf = [](const std::vector<pid_t>& pids) {
    double sum = 0;
    for (const pid_t pid : pids) sum += cpuSeconds(pid);
    return sum;
  };
  const int64_t drawnStart = window.framesDrawn();
  const int64_t takenStart = grabber.framesTaken ? grabber.framesTaken() : 0;
  const auto start = Clock::now();
  const double grabberStart = cpuOf(grabber.pids);
  const double shellStart = cpuSeconds(session.shell);
  const double pipewireStart = cpuSeconds(session.pipewire);
  window.changeUntil(start + kSpan);
  const double grabberEnd = cpuOf(grabber.pids);
  const double shellEnd = cpuSeconds(session.shell);
  const double pipewireEnd = cpuSeconds(session.pipewire);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Share share;
  share.grabber = 100.0 * (grabberEnd - grabberStart) / wall;
  share.shell = 100.0 * (shellEnd - shellStart) / wall;
  share.pipewire = 100.0 * (pipewireEnd - pipewireStart) / wall;
  share.drawn = static_cast<double>(window.framesDrawn() - drawnStart) / wall;
  if (grabber.framesTaken) {
    share.taken = static_cast<double>(grabber.framesTaken() - takenStart) / wall;
  }
  return share;
}

std::optional<json> nextEvent(testsupport::ChildProcess& child, const std::string& name) {
  const auto deadline = Clock::now() + 15s;
  while (Clock::now() < deadline) {
    const auto line = child.readLine(2s);
    if (!line) continue;
    auto event = json::parse(*line, nullptr, false);
    if (!event.is_discarded() && event["event"] == name) return event;
  }
  return std::nullopt;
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

// The number of buffers fakesink reported in a gst-launch-1.0 -v log.
int buffersIn(const std::string& logPath) {
  std::ifstream log(logPath);
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("fakesink0: last-message = chain") != std::string::npos) ++count;
  }
  return count;
}

// The caps that pipewiresrc agreed with the cast, from a gst-launch-1.0 -v log, without the
// types GStreamer prints before each value.
std::string castCapsIn(const std::string& logPath) {
  const std::string mark = "pipewiresrc0.GstPad:src: caps = ";
  std::ifstream log(logPath);
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    std::string caps = line.substr(at + mark.size());
    for (size_t open = caps.find("=("); open != std::string::npos; open = caps.find("=(", open)) {
      const size_t close = caps.find(')', open);
      if (close == std::string::npos) break;
      caps.erase(open + 1, close - open);
    }
    return caps;
  }
  return "unknown";
}

struct Grabber {
  std::string name;
  // Starts capturing and returns what to measure it by; stops when the returned function runs.
  std::function<std::pair<Measured, std::function<void()>>()> start;
  std::string framesWhere;  // where the frames it takes go
  std::vector<Share> rounds;
};

Share mean(const std::vector<Share>& shares) {
  Share sum;
  const auto n = static_cast<double>(shares.size());
  for (const Share& s : shares) {
    sum.grabber += s.grabber / n;
    sum.shell += s.shell / n;
    sum.pipewire += s.pipewire / n;
    sum.drawn += s.drawn / n;
    sum.taken += s.taken / n;
  }
  return sum;
}

void printShare(const char* label, const Share& share, const Grabber* grabber) {
  if (grabber) {
    std::printf("  %-16s %5.2f + shell %5.2f = %5.2f   (PipeWire %4.2f; window drew %4.1f/s)\n",
                label, share.grabber, share.shell, share.total(), share.pipewire, share.drawn);
    // Its own CPU time a frame it took.
    std::printf("  %16s (%.1f frames/s %s, %.2f ms of its own CPU a frame)\n", "", share.taken,
                grabber->framesWhere.c_str(),
                share.taken > 0 ? 10.0 * share.grabber / share.taken : 0.0);
  } else {
    std::printf("  %-16s         shell %5.2f           (PipeWire %4.2f; window drew %4.1f/s)\n",
                label, share.shell, share.pipewire, share.drawn);
  }
}

std::string ownPath() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// The benchmark. A failure on the way returns or throws, so that the session ends with
// everything in it.
int run() {
  const auto version = testsupport::installedGnomeShellVersion();
  if (!version) {
    std::fprintf(stderr, "GNOME Shell is not installed\n");
    return 1;
  }
  // `gst-inspect-1.0 --exists` also asks for a plugin version of at least GStreamer's own, which
  // PipeWire's plugin (versioned as PipeWire) never has.
  if (std::system("gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 && gst-inspect-1.0 videoscale "
                  ">/dev/null 2>&1 && gst-inspect-1.0 videoconvert >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "GStreamer (gst-launch-1.0 with pipewiresrc, videoconvert and "
                         "videoscale) is not installed\n");
    return 1;
  }
  const std::string sightlineProgram = testsupport::builtProgram("sightline/sightline");

  testsupport::GnomeSession::Options options;
  options.width = 1600;
  options.height = 1000;
  // Copied where the session's user can run them, wherever the build is.
  options.programs = {sightlineProgram, ownPath()};
  options.beforeShell = {{sightlineProgram, "--setup"}};
  options.extraExtensions = {testsupport::windowMoverExtension(*version)};
  options.waitForObject = {{"org.gnome.Shell", "/org/sightline/WindowList"}};
  testsupport::GnomeSession session(options);
  const Processes processes{session.shellPid(), session.pipeWirePid()};

  const std::string script = session.folder() + "/changing-window.js";
  std::ofstream(script) << kWindowScript;
  ::chmod(script.c_str(), 0644);
  ChangingWindow window(
      session.start({"env", "GDK_BACKEND=wayland", "GSK_RENDERER=cairo", "gjs", script, kTitle}));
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

  const auto sightlineCommand = session.asUser({sightlineProgram});
  testsupport::ChildProcess sightline(sightlineCommand.program, sightlineCommand.arguments);
  if (!nextEvent(sightline, "ready")) {
    std::fprintf(stderr, "sightline did not start: %s\n", sightline.stderrText().c_str());
    return 1;
  }
  const auto detected = nextEvent(sightline, "call-detected");
  if (!detected) {
    std::fprintf(stderr, "sightline did not detect the window: %s\n",
                 sightline.stderrText().c_str());
    return 1;
  }
  const std::string windowId = std::to_string((*detected)["windowId"].get<uint32_t>());

  // sightline: a new capture per round, stopped at its end so it costs nothing meanwhile.
  std::optional<testsupport::RingFile> ring;
  Grabber sightlineGrabber{"sightline", nullptr, "into the ring", {}};
  sightlineGrabber.start = [&]() -> std::pair<Measured, std::function<void()>> {
    sightline.write("{\"cmd\":\"start-capture\",\"windowId\":" + windowId + "}\n");
    const auto started = nextEvent(sightline, "capture-started");
    if (!started) {
      throw std::runtime_error("sightline did not start capturing: " + sightline.stderrText());
    }
    ring.emplace((*started)["shm"].get<std::string>());
    if (!window.changeUntil([&] { return ring->frameCount() > 0; }, 10s)) {
      throw std::runtime_error("no frame came into sightline's ring");
    }
    return {{{sightline.pid()}, [&] { return int64_t{ring->frameCount()}; }}, [&] {
              sightline.write("{\"cmd\":\"stop-capture\"}\n");
              ring.reset();
            }};
  };

  // GStreamer: a new cast and pipeline per round.
  std::unique_ptr<testsupport::ChildProcess> castHolder;
  std::unique_ptr<testsupport::ChildProcess> gst;
  int gstRound = 0;
  std::string gstLog;
  std::string castCaps;  // what pipewiresrc took from the cast, as the first round saw it
  Grabber gstGrabber{"GStreamer", nullptr, "through the pipeline", {}};
  gstGrabber.start = [&]() -> std::pair<Measured, std::function<void()>> {
    castHolder = session.start({ownPath(), "--hold-cast", std::to_string(shellId)});
    const auto node = castHolder->readLine(15s);
    if (!node || node->rfind("node ", 0) != 0) {
      throw std::runtime_error("no screen cast for GStreamer: " + castHolder->stderrText());
    }
    gstLog = session.folder() + "/tmp/gst-" + std::to_string(++gstRound) + ".log";
    gst = session.start({"sh", "-c",
                         "exec gst-launch-1.0 -v pipewiresrc path=" + node->substr(5) +
                             " ! videoconvert ! videoscale ! "
                             "video/x-raw,format=BGRA,width=1152,height=720 ! "
                             "fakesink silent=false >" + gstLog});
    if (!window.changeUntil([&] { return buffersIn(gstLog) > 0; }, 10s)) {
      throw std::runtime_error("no frame came through GStreamer's pipeline: " +
                               gst->stderrText());
    }
    if (castCaps.empty()) castCaps = castCapsIn(gstLog);
    return {{{gst->pid(), castHolder->pid()}, [&] { return int64_t{buffersIn(gstLog)}; }}, [&] {
              gst->kill(SIGINT);
              gst->waitForExit(5s);
              gst.reset();
              castHolder->closeStdin();
              castHolder->waitForExit(5s);
              castHolder.reset();
            }};
  };

  std::printf("GNOME Shell %d, headless, 1600x1000. A native Wayland window (GTK 4, cairo) with a\n"
              "%dx%d frame at %d,%d whose body changes colour 30 times a second; sightline and\n"
              "GStreamer scale it to 1152x720. CPU in %% of one core, each alone with the shell's\n"
              "share (PipeWire's daemon apart), %d rounds of %.0f s.\n",
              *version, kWindowWidth, kWindowHeight, kWindowX, kWindowY,
              kRounds, std::chrono::duration<double>(kSpan).count());

  std::vector<Share> shellAlone;
  for (int round = 1; round <= kRounds; ++round) {
    std::printf("round %d\n", round);
    shellAlone.push_back(measure(window, processes, {}));
    printShare("nobody capturing", shellAlone.back(), nullptr);
    for (Grabber* grabber : {&sightlineGrabber, &gstGrabber}) {
      auto [measured, stop] = grabber->start();
      grabber->rounds.push_back(measure(window, processes, measured));
      stop();
      printShare(grabber->name.c_str(), grabber->rounds.back(), grabber);
    }
  }

  std::printf("mean\n");
  const Share alone = mean(shellAlone);
  printShare("nobody capturing", alone, nullptr);
  for (Grabber* grabber : {&sightlineGrabber, &gstGrabber}) {
    printShare(grabber->name.c_str(), mean(grabber->rounds), grabber);
  }
  const Share ours = mean(sightlineGrabber.rounds);
  const Share reference = mean(gstGrabber.rounds);
  std::printf("sightline+shell / GStreamer+shell: %.2f (goal <= 0.75)\n",
              ours.total() / reference.total());
  std::printf("above the shell's share alone: sightline %.2f, GStreamer %.2f\n",
              ours.total() - alone.shell, reference.total() - alone.shell);
  // The shell's share follows how many frames it gets to show: a grabber that takes a core away
  // from it leaves it fewer frames to draw.
  std::printf("the shell's CPU a frame the window drew: alone %.2f ms, with sightline %.2f ms, "
              "with GStreamer %.2f ms\n",
              10.0 * alone.shell / alone.drawn, 10.0 * ours.shell / ours.drawn,
              10.0 * reference.shell / reference.drawn);
  std::printf("the same for each grabber and the shell: sightline+shell %.2f ms, GStreamer+shell "
              "%.2f ms, ratio %.2f\n",
              10.0 * ours.total() / ours.drawn, 10.0 * reference.total() / reference.drawn,
              (ours.total() / ours.drawn) / (reference.total() / reference.drawn));
  // What capturing adds to a frame: each grabber's and the shell's CPU a frame drawn, less the
  // shell's alone. The drawing itself costs the same whoever captures.
  const double aloneAFrame = 10.0 * alone.shell / alone.drawn;
  const double oursAdded = 10.0 * ours.total() / ours.drawn - aloneAFrame;
  const double referenceAdded = 10.0 * reference.total() / reference.drawn - aloneAFrame;
  std::printf("added by capturing, a frame drawn: sightline %.2f ms, GStreamer %.2f ms, "
              "ratio %.2f\n",
              oursAdded, referenceAdded, oursAdded / referenceAdded);
  std::printf("GStreamer's cast: %s\n", castCaps.c_str());

  // The window unchanged while sightline captures it.
  sightline.write("{\"cmd\":\"start-capture\",\"windowId\":" + windowId + "}\n");
  const auto started = nextEvent(sightline, "capture-started");
  if (!started) return 1;
  testsupport::RingFile stillRing((*started)["shm"].get<std::string>());
  std::this_thread::sleep_for(1s);
  const uint32_t frames = stillRing.frameCount();
  const double sightlineStart = cpuSeconds(sightline.pid());
  const double shellStart = cpuSeconds(processes.shell);
  const double pipewireStart = cpuSeconds(processes.pipewire);
  std::this_thread::sleep_for(10s);
  std::printf("unchanged window, 10 s: sightline %.2f %%, shell %.2f %%, PipeWire %.2f %%, "
              "%u frames written\n",
              10.0 * (cpuSeconds(sightline.pid()) - sightlineStart),
              10.0 * (cpuSeconds(processes.shell) - shellStart),
              10.0 * (cpuSeconds(processes.pipewire) - pipewireStart),
              stillRing.frameCount() - frames);
  sightline.write("{\"cmd\":\"stop-capture\"}\n");
  // The end of its input ends sightline, which removes its ring; killing it would leave the ring.
  sightline.closeStdin();
  sightline.waitForExit(5s);
  if (const std::string errors = sightline.stderrText(); !errors.empty()) {
    std::printf("sightline's standard error:\n%s", errors.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold-cast") return holdCast(argv[2]);
  ::setenv("PROJECT_BINARY_DIR", BUILD_DIRECTORY, 0);
  // Each figure as it is measured, also into a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A child that ended makes a write to it fail instead of ending the benchmark, so that the
  // session is still taken down. A handler, unlike ignoring the signal, is not inherited by the
  // programs the benchmark starts.
  struct sigaction onBrokenPipe {};
  onBrokenPipe.sa_handler = [](int) {};
  ::sigaction(SIGPIPE, &onBrokenPipe, nullptr);
  try {
    return run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

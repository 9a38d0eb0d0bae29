#include "capture_rounds.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "process_cpu.hpp"
#include "support/ring_file.hpp"

namespace bench {
namespace {

using nlohmann::json;

// The changing window: its body takes the next of four colours for each "next" on standard
// input; it answers "count" with the number of times it has drawn its body, and closes when its
// input ends.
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

// Over one span: CPU in percent of one core of a grabber, of the compositor and of PipeWire's
// daemon, and frames a second that the window drew and that the grabber took.
struct Share {
  double grabber = 0;
  double compositor = 0;
  double pipewire = 0;
  double drawn = 0;
  double taken = 0;
  double total() const { return grabber + compositor; }
};

// What a running grabber is measured by: its processes (none: the compositor alone), and a count
// of the frames it has taken.
struct Measured {
  std::vector<pid_t> pids;
  std::function<int64_t()> framesTaken;
};

struct Grabber {
  std::string name;
  // Starts capturing and returns what to measure it by; stops when the returned function runs.
  // Throws when it cannot start.
  std::function<std::pair<Measured, std::function<void()>>()> start;
  std::string framesWhere;  // where the frames it takes go
  std::vector<Share> rounds;
};

// The CPU of groups of processes over a span from its start: user + system time from
// /proc/PID/stat over wall time, in percent of one core, for each group.
class CpuSpan {
 public:
  explicit CpuSpan(std::vector<std::vector<pid_t>> groups)
      : groups_(std::move(groups)), start_(Clock::now()), startSeconds_(seconds()) {}

  // Each group's share since the start, in the groups' order.
  std::vector<double> percent() const {
    const std::vector<double> endSeconds = seconds();
    const double wall = std::chrono::duration<double>(Clock::now() - start_).count();
    std::vector<double> shares;
    for (size_t group = 0; group < groups_.size(); ++group) {
      shares.push_back(100.0 * (endSeconds[group] - startSeconds_[group]) / wall);
    }
    return shares;
  }

 private:
  std::vector<double> seconds() const {
    std::vector<double> sums;
    for (const auto& group : groups_) {
      double sum = 0;
      for (const pid_t pid : group) sum += cpuSeconds(pid);
      sums.push_back(sum);
    }
    return sums;
  }

  std::vector<std::vector<pid_t>> groups_;
  Clock::time_point start_;
  std::vector<double> startSeconds_;
};

// Runs the window's changes for a warm-up and then a measured span, measuring the grabber, the
// compositor and PipeWire.
Share measure(ChangingWindow& window, const Processes& processes, const Measured& grabber) {
  window.changeUntil(Clock::now() + kWarmUp);
  const int64_t drawnStart = window.framesDrawn();
  const int64_t takenStart = grabber.framesTaken ? grabber.framesTaken() : 0;
  const CpuSpan cpu({grabber.pids, {processes.compositor}, {processes.pipewire}});
  const auto start = Clock::now();
  window.changeUntil(start + kSpan);
  const std::vector<double> percent = cpu.percent();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Share share;
  share.grabber = percent[0];
  share.compositor = percent[1];
  share.pipewire = percent[2];
  share.drawn = static_cast<double>(window.framesDrawn() - drawnStart) / wall;
  if (grabber.framesTaken) {
    share.taken = static_cast<double>(grabber.framesTaken() - takenStart) / wall;
  }
  return share;
}

Share mean(const std::vector<Share>& shares) {
  Share sum;
  const auto n = static_cast<double>(shares.size());
  for (const Share& s : shares) {
    sum.grabber += s.grabber / n;
    sum.compositor += s.compositor / n;
    sum.pipewire += s.pipewire / n;
    sum.drawn += s.drawn / n;
    sum.taken += s.taken / n;
  }
  return sum;
}

void printShare(const char* label, const Share& share, const Compositor& compositor,
                const Grabber* grabber) {
  const char* name = compositor.name.c_str();
  if (grabber) {
    std::printf("  %-16s %5.2f + %s %5.2f = %5.2f   (PipeWire %4.2f; window drew %4.1f/s)\n", label,
                share.grabber, name, share.compositor, share.total(), share.pipewire, share.drawn);
    // Its own CPU time a frame it took.
    std::printf("  %16s (%.1f frames/s %s, %.2f ms of its own CPU a frame)\n", "", share.taken,
                grabber->framesWhere.c_str(),
                share.taken > 0 ? 10.0 * share.grabber / share.taken : 0.0);
  } else {
    std::printf("  %-16s         %s %5.2f           (PipeWire %4.2f; window drew %4.1f/s)\n", label,
                name, share.compositor, share.pipewire, share.drawn);
  }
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

// sightline (started as the desktop's user) once it is ready and has detected the call window:
// that window's windowId.
std::string detectedCallWindow(testsupport::ChildProcess& sightline) {
  if (!nextEvent(sightline, "ready")) {
    throw std::runtime_error("sightline did not start: " + sightline.stderrText());
  }
  const auto detected = nextEvent(sightline, "call-detected");
  if (!detected) {
    throw std::runtime_error("sightline did not detect the window: " + sightline.stderrText());
  }
  return std::to_string((*detected)["windowId"].get<uint32_t>());
}

// sightline capturing the window into its ring: a new capture per round, stopped at its end so
// that it costs nothing meanwhile.
Grabber sightlineGrabber(testsupport::ChildProcess& sightline, const std::string& windowId,
                         ChangingWindow& window) {
  Grabber grabber{"sightline", nullptr, "into the ring", {}};
  grabber.start = [&sightline, windowId, &window]() -> std::pair<Measured, std::function<void()>> {
    sightline.write("{\"cmd\":\"start-capture\",\"windowId\":" + windowId + "}\n");
    const auto started = nextEvent(sightline, "capture-started");
    if (!started) {
      throw std::runtime_error("sightline did not start capturing: " + sightline.stderrText());
    }
    auto ring = std::make_shared<testsupport::RingFile>((*started)["shm"].get<std::string>());
    if (!window.changeUntil([&] { return ring->frameCount() > 0; }, 10s)) {
      throw std::runtime_error("no frame came into sightline's ring");
    }
    return {{{sightline.pid()}, [ring] { return int64_t{ring->frameCount()}; }},
            [&sightline, ring]() mutable {
              sightline.write("{\"cmd\":\"stop-capture\"}\n");
              ring.reset();
            }};
  };
  return grabber;
}

// GStreamer converting and scaling a screen cast of the window that `castHolder` opens: a new
// cast and pipeline per round. `castCaps` gets what pipewiresrc agreed with the first cast.
Grabber gstreamerGrabber(const testsupport::HeadlessDesktop& desktop,
                         std::vector<std::string> castHolder, ChangingWindow& window,
                         std::string& castCaps) {
  Grabber grabber{"GStreamer", nullptr, "through the pipeline", {}};
  auto round = std::make_shared<int>(0);
  grabber.start = [&desktop, castHolder = std::move(castHolder), &window, &castCaps,
                   round]() -> std::pair<Measured, std::function<void()>> {
    std::shared_ptr<testsupport::ChildProcess> holder = desktop.start(castHolder);
    const auto node = holder->readLine(15s);
    if (!node || node->rfind("node ", 0) != 0) {
      throw std::runtime_error("no screen cast for GStreamer: " + holder->stderrText());
    }
    const std::string log = desktop.folder() + "/tmp/gst-" + std::to_string(++*round) + ".log";
    std::shared_ptr<testsupport::ChildProcess> gst = desktop.start(
        {"sh", "-c",
         "exec gst-launch-1.0 -v pipewiresrc path=" + node->substr(5) +
             " ! videoconvert ! videoscale ! video/x-raw,format=BGRA,width=" +
             std::to_string(kCaptureWidth) + ",height=" + std::to_string(kCaptureHeight) +
             " ! fakesink silent=false >" + log});
    if (!window.changeUntil([&] { return buffersIn(log) > 0; }, 10s)) {
      throw std::runtime_error("no frame came through GStreamer's pipeline: " + gst->stderrText());
    }
    if (castCaps.empty()) castCaps = castCapsIn(log);
    return {{{gst->pid(), holder->pid()}, [log] { return int64_t{buffersIn(log)}; }},
            [gst, holder]() mutable {
              gst->kill(SIGINT);
              gst->waitForExit(5s);
              gst.reset();
              holder->closeStdin();
              holder->waitForExit(5s);
              holder.reset();
            }};
  };
  return grabber;
}

// The rounds: in each, the compositor alone, then each grabber alone, each measured over a span
// after a warm-up while the window changes; then the means and the ratios of `ours` to
// `reference`.
void runRounds(ChangingWindow& window, const Processes& processes, const Compositor& compositor,
               Grabber& ours, Grabber& reference) {
  std::vector<Share> alone;
  for (int round = 1; round <= kRounds; ++round) {
    std::printf("round %d\n", round);
    alone.push_back(measure(window, processes, {}));
    printShare("nobody capturing", alone.back(), compositor, nullptr);
    for (Grabber* grabber : {&ours, &reference}) {
      auto [measured, stop] = grabber->start();
      grabber->rounds.push_back(measure(window, processes, measured));
      stop();
      printShare(grabber->name.c_str(), grabber->rounds.back(), compositor, grabber);
    }
  }

  std::printf("mean\n");
  const Share base = mean(alone);
  printShare("nobody capturing", base, compositor, nullptr);
  for (Grabber* grabber : {&ours, &reference}) {
    printShare(grabber->name.c_str(), mean(grabber->rounds), compositor, grabber);
  }
  const Share a = mean(ours.rounds);
  const Share b = mean(reference.rounds);
  const char* name = compositor.name.c_str();
  const char* subject = compositor.subject.c_str();
  std::printf("%s+%s / %s+%s: %.2f (goal <= 0.75)\n", ours.name.c_str(), name,
              reference.name.c_str(), name, a.total() / b.total());
  std::printf("above %s's share alone: %s %.2f, %s %.2f\n", subject, ours.name.c_str(),
              a.total() - base.compositor, reference.name.c_str(), b.total() - base.compositor);
  // The compositor's share follows how many frames it gets to show: a grabber that takes a core
  // away from it leaves it fewer frames to draw.
  std::printf("%s's CPU a frame the window drew: alone %.2f ms, with %s %.2f ms, with %s %.2f ms\n",
              subject, 10.0 * base.compositor / base.drawn, ours.name.c_str(),
              10.0 * a.compositor / a.drawn, reference.name.c_str(), 10.0 * b.compositor / b.drawn);
  std::printf("the same for each grabber and %s: %s+%s %.2f ms, %s+%s %.2f ms, ratio %.2f\n",
              subject, ours.name.c_str(), name, 10.0 * a.total() / a.drawn, reference.name.c_str(),
              name, 10.0 * b.total() / b.drawn, (a.total() / a.drawn) / (b.total() / b.drawn));
  // What capturing adds to a frame: each grabber's and the compositor's CPU a frame drawn, less
  // the compositor's alone. The drawing itself costs the same whoever captures.
  const double aloneAFrame = 10.0 * base.compositor / base.drawn;
  const double oursAdded = 10.0 * a.total() / a.drawn - aloneAFrame;
  const double referenceAdded = 10.0 * b.total() / b.drawn - aloneAFrame;
  std::printf("added by capturing, a frame drawn: %s %.2f ms, %s %.2f ms, ratio %.2f\n",
              ours.name.c_str(), oursAdded, reference.name.c_str(), referenceAdded,
              oursAdded / referenceAdded);
}

// sightline capturing the window unchanged for 10 s after a second's settling, with the frames it
// wrote; then sightline ends. Returns the benchmark's exit status.
int measureUnchanged(testsupport::ChildProcess& sightline, const std::string& windowId,
                     const Processes& processes, const Compositor& compositor) {
  sightline.write("{\"cmd\":\"start-capture\",\"windowId\":" + windowId + "}\n");
  const auto started = nextEvent(sightline, "capture-started");
  if (!started) return 1;
  testsupport::RingFile stillRing((*started)["shm"].get<std::string>());
  std::this_thread::sleep_for(1s);
  const uint32_t frames = stillRing.frameCount();
  const CpuSpan cpu({{sightline.pid()}, {processes.compositor}, {processes.pipewire}});
  std::this_thread::sleep_for(10s);
  const std::vector<double> percent = cpu.percent();
  std::printf(
      "unchanged window, 10 s: sightline %.2f %%, %s %.2f %%, PipeWire %.2f %%, "
      "%u frames written\n",
      percent[0], compositor.name.c_str(), percent[1], percent[2], stillRing.frameCount() - frames);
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

std::unique_ptr<ChangingWindow> ChangingWindow::open(const testsupport::HeadlessDesktop& desktop) {
  const std::string script = desktop.folder() + "/changing-window.js";
  std::ofstream(script) << kWindowScript;
  ::chmod(script.c_str(), 0644);
  return std::unique_ptr<ChangingWindow>(new ChangingWindow(
      desktop.start({"env", "GDK_BACKEND=wayland", "GSK_RENDERER=cairo", "gjs", script, kTitle})));
}

void ChangingWindow::changeUntil(Clock::time_point end) {
  auto due = Clock::now();
  while (Clock::now() < end) {
    process_->write("next\n");
    due += std::chrono::microseconds(33333);
    std::this_thread::sleep_until(due);
  }
}

bool ChangingWindow::changeUntil(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (done()) return true;
    changeUntil(Clock::now() + 100ms);
  }
  return done();
}

int64_t ChangingWindow::framesDrawn() {
  process_->write("count\n");
  const auto line = process_->readLine(5s);
  return line ? std::stoll(*line) : -1;
}

bool gstreamerInstalled() {
  // `gst-inspect-1.0 --exists` also asks for a plugin version of at least GStreamer's own, which
  // PipeWire's plugin (versioned as PipeWire) never has.
  if (std::system("gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 && gst-inspect-1.0 videoscale "
                  ">/dev/null 2>&1 && gst-inspect-1.0 videoconvert >/dev/null 2>&1") != 0) {
    std::fprintf(stderr,
                 "GStreamer (gst-launch-1.0 with pipewiresrc, videoconvert and "
                 "videoscale) is not installed\n");
    return false;
  }
  return true;
}

int measureCapture(const testsupport::HeadlessDesktop& desktop, const std::string& sightlineProgram,
                   ChangingWindow& window, const std::vector<std::string>& castHolder,
                   const Processes& processes, const Compositor& compositor,
                   const std::function<void()>& printHeading) {
  const auto command = desktop.asUser({sightlineProgram});
  testsupport::ChildProcess sightline(command.program, command.arguments);
  const std::string windowId = detectedCallWindow(sightline);

  Grabber ours = sightlineGrabber(sightline, windowId, window);
  std::string castCaps;  // what pipewiresrc took from the cast, as the first round saw it
  Grabber reference = gstreamerGrabber(desktop, castHolder, window, castCaps);

  printHeading();
  runRounds(window, processes, compositor, ours, reference);
  std::printf("GStreamer's cast: %s\n", castCaps.c_str());

  // The window unchanged while sightline captures it.
  return measureUnchanged(sightline, windowId, processes, compositor);
}

int holdCast(const CastOpener& open) {
  auto cast = open([](const std::string& description) {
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

std::string ownPath() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

int captureBenchMain(int argc, char** argv, const char* buildDirectory,
                     const std::function<CastOpener(const std::string&)>& castOpener,
                     const std::function<int()>& run) {
  if (argc == 3 && std::string(argv[1]) == "--hold-cast") return holdCast(castOpener(argv[2]));
  ::setenv("PROJECT_BINARY_DIR", buildDirectory, 0);
  // Each figure as it is measured, also into a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A child that ended makes a write to it fail instead of ending the benchmark, so that the
  // desktop is still taken down. A handler, unlike ignoring the signal, is not inherited by the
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

}  // namespace bench

// Cost of one poll pass over 60 windows on Xvfb (with openbox), against the cost of the wmctrl
// process listing the same windows, and the cost of a pass once a client has forged the window
// manager's client list with ids of windows that do not exist. Prints the figures.
//
//   PROJECT_BINARY_DIR=<build dir> <build dir>/bench/poll_pass_bench [passes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sightline/call_state.hpp"
#include "sightline/detection/call_apps.hpp"
#include "sightline/detection/poller.hpp"
#include "sightline/event_channel.hpp"
#include "sightline/platform/x11/x11_screen_capture.hpp"
#include "support/forged_window_manager.hpp"
#include "window_set.hpp"

namespace {

constexpr int kWindows = 60;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct PassCost {
  double wallMs;
  double cpuMs;
};

PassCost measurePasses(sightline::Poller& poller, int passes) {
  poller.pollWindows();  // connects and warms up
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = threadCpuSeconds();
  for (int i = 0; i < passes; ++i) poller.pollWindows();
  const double cpu = threadCpuSeconds() - cpuStart;
  const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - wallStart;
  return {wall.count() / passes, cpu * 1000 / passes};
}

// User and system CPU time of one run of `wmctrl -lGx`, in milliseconds.
double wmctrlCpuMs(const std::string& display) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    setenv("DISPLAY", display.c_str(), 1);
    execlp("wmctrl", "wmctrl", "-lGx", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "wmctrl failed\n");
    std::exit(1);
  }
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 200;
  bench::WindowSet windows(kWindows);

  const int devnull = open("/dev/null", O_WRONLY);
  sightline::EventChannel events(false, devnull, devnull);
  sightline::X11ScreenCapture capture(windows.display());
  sightline::CallState calls;
  sightline::Poller poller(capture, calls, events, sightline::builtInCallApps());

  const PassCost idle = measurePasses(poller, passes);
  // One of the windows becomes a call window: each pass then also emits "geometry".
  windows.add(testsupport::windowOptions("zoom", "Zoom Meeting", "800x600", "500,300"));
  const PassCost following = measurePasses(poller, passes);

  double wmctrlTotal = 0;
  const int wmctrlRuns = 20;
  for (int i = 0; i < wmctrlRuns; ++i) wmctrlTotal += wmctrlCpuMs(windows.display());
  const double wmctrl = wmctrlTotal / wmctrlRuns;

  // A client writes a client list of windows that do not exist over openbox's: 65,536 of them,
  // and 4,096, the most that a listing still checks one by one.
  testsupport::ForgedWindowManager forger(windows.display());
  forger.claimClients(testsupport::bogusWindowIds(65536));
  const PassCost forged = measurePasses(poller, passes);
  forger.claimClients(testsupport::bogusWindowIds(4096));
  const PassCost forgedChecked = measurePasses(poller, passes);

  std::printf("windows: %d (openbox), passes: %d each\n", kWindows, passes);
  std::printf("pass, no call:        wall %.3f ms, cpu %.3f ms\n", idle.wallMs, idle.cpuMs);
  std::printf("pass, following call: wall %.3f ms, cpu %.3f ms\n", following.wallMs,
              following.cpuMs);
  std::printf("pass, forged 65536:    wall %.3f ms, cpu %.3f ms\n", forged.wallMs, forged.cpuMs);
  std::printf("pass, forged 4096:     wall %.3f ms, cpu %.3f ms\n", forgedChecked.wallMs,
              forgedChecked.cpuMs);
  std::printf("wmctrl -lGx process:  cpu %.3f ms (mean of %d runs)\n", wmctrl, wmctrlRuns);
  std::printf("pass cpu / wmctrl cpu: %.3f (no call), %.3f (following)\n", idle.cpuMs / wmctrl,
              following.cpuMs / wmctrl);
  return 0;
}

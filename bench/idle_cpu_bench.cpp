// CPU use of a sightline process left idle with 60 windows on Xvfb (with openbox) and no call.
// Prints the share of one core it used.
//
//   PROJECT_BINARY_DIR=<build dir> <build dir>/bench/idle_cpu_bench [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "support/child_process.hpp"
#include "window_set.hpp"

namespace {

// utime + stime of a process, in clock ticks (fields 14 and 15 of /proc/PID/stat).
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  bench::WindowSet windows(60);
  testsupport::ChildProcess sightline(testsupport::builtProgram("sightline/sightline"), {},
                                      windows.server().environment());
  if (sightline.readLine(std::chrono::seconds(5)) != R"({"event":"ready"})") {
    std::fprintf(stderr, "sightline did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // past start-up and the first passes
  const long before = cpuTicks(sightline.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long used = cpuTicks(sightline.pid()) - before;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double cpuSeconds = static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto events = sightline.readLinesFor(std::chrono::milliseconds(0));
  std::printf("sightline idle with 60 windows for %.1f s: cpu %.3f s = %.3f %% of one core; "
              "events: %zu\n",
              elapsed.count(), cpuSeconds, 100.0 * cpuSeconds / elapsed.count(), events.size());
  return 0;
}

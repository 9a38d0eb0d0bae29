// Measures what earshot costs in CPU time against a private PulseAudio server:
//  1. one tick (in process, real adapters) with 5 recording streams on the server, beside one
//     run of `pactl list source-outputs` against the same server; and one tick in debug mode,
//     which also names all 5 in its listing;
//  2. the built earshot program left idle for a while (60 s unless an argument says otherwise),
//     as a share of one core.
//
//   earshot_cpu_bench [idle seconds]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "earshot/arguments.hpp"
#include "earshot/event_output.hpp"
#include "earshot/platform/platform_adapters.hpp"
#include "earshot/tick.hpp"
#include "support/child_process.hpp"
#include "support/pulse_server.hpp"

namespace {

using namespace std::chrono_literals;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// utime + stime of a process from /proc/PID/stat, in seconds.
double cpuSecondsOf(pid_t pid) {
  FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!file) return -1;
  char text[1024] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  std::string stat(text, n);
  // Fields after the command name: state is field 3; utime and stime are fields 14 and 15.
  std::size_t at = stat.rfind(')') + 2;
  for (int field = 3; field < 14; ++field) at = stat.find(' ', at) + 1;
  char* end = nullptr;
  const double utime = std::strtod(stat.c_str() + at, &end);
  const double stime = std::strtod(end, nullptr);
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void measureTickAgainstPactl(testsupport::PulseServer& server) {
  std::vector<std::unique_ptr<testsupport::ChildProcess>> recorders;
  for (int i = 0; i < 5; ++i) {
    recorders.push_back(server.record(testsupport::applicationRecorder(
        "org.example.App" + std::to_string(i), "App " + std::to_string(i))));
  }
  // The adapters earshot itself makes, on the test server.
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  earshot::PlatformAdapters adapters;
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  earshot::EventOutput output(sink, sink);
  const auto cpuPerTick = [&](const std::vector<std::string>& arguments) {
    earshot::Watcher watcher(earshot::parseArguments(arguments), adapters.platform(), output);
    constexpr int ticks = 2000;
    watcher.tick();  // connects
    const double start = processCpuSeconds();
    for (int i = 0; i < ticks; ++i) watcher.tick();
    return (processCpuSeconds() - start) / ticks;
  };
  const double perTick = cpuPerTick({});
  const double perDebugTick = cpuPerTick({"debug"});

  constexpr int pactlRuns = 50;
  const std::string command = "PULSE_SERVER=" + server.address() +
                              " pactl list source-outputs >/dev/null 2>&1";
  // The shell that starts pactl is counted too; measure it alone and take it off.
  const double shellStart = childrenCpuSeconds();
  for (int i = 0; i < pactlRuns; ++i) (void)std::system("true");
  const double shellOnly = (childrenCpuSeconds() - shellStart) / pactlRuns;
  const double pactlStart = childrenCpuSeconds();
  for (int i = 0; i < pactlRuns; ++i) (void)std::system(command.c_str());
  const double perPactl = (childrenCpuSeconds() - pactlStart) / pactlRuns - shellOnly;

  std::printf("tick with 5 streams: %.1f us CPU (mean of 2000)\n", perTick * 1e6);
  std::printf("debug tick with 5 streams: %.1f us CPU (mean of 2000)\n", perDebugTick * 1e6);
  std::printf("pactl list source-outputs: %.1f us CPU (mean of %d)\n", perPactl * 1e6,
              pactlRuns);
  std::printf("tick / pactl: 1/%.0f\n", perPactl / perTick);
  close(sink);
}

void measureIdleProgram(testsupport::PulseServer& server, int idleSeconds) {
  testsupport::ChildProcess earshot(testsupport::builtProgram("earshot/earshot"), {},
                                    server.environment());
  earshot.readLine(5s);
  std::this_thread::sleep_for(1s);
  const double start = cpuSecondsOf(earshot.pid());
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double used = cpuSecondsOf(earshot.pid()) - start;
  std::printf("earshot idle for %d s: %.3f s CPU = %.4f %% of one core\n", idleSeconds, used,
              100.0 * used / idleSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("PROJECT_BINARY_DIR", EARSHOT_BENCH_BINARY_DIR, 0);
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  testsupport::PulseServer server;
  measureTickAgainstPactl(server);
  measureIdleProgram(server, idleSeconds);
}

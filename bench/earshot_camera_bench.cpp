// Measures what earshot's camera probe costs on a crowded machine: many processes holding many
// descriptors each (500 × 200 unless the arguments say otherwise) and one camera node, a file in
// a private folder standing for /dev/video0 that the first of those processes holds open. The
// processes are real and read through the real /proc.
//  1. ticks while no camera node is opened or closed: what earshot pays on every tick;
//  2. the tick after the node was opened and closed: the look through every descriptor.
// Both are given per tick and as a share of one core at earshot's one tick every 2.0 s.
//
//   earshot_camera_bench [processes] [descriptors per process]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "earshot/camera_probe.hpp"
#include "earshot/platform/linux/v4l2_camera_devices.hpp"

namespace {

constexpr double tickSeconds = 2.0;

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Starts the processes; each holds `descriptors` descriptors (the first one the node among
// them) and waits to be killed.
std::vector<pid_t> startHolders(int processes, int descriptors, const std::string& node) {
  std::vector<pid_t> pids;
  for (int i = 0; i < processes; ++i) {
    int ready[2];
    if (pipe(ready) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const int first = i == 0 ? open(node.c_str(), O_RDONLY) : open("/dev/null", O_RDONLY);
      for (int fd = 1; fd < descriptors && first >= 0; ++fd) {
        if (dup(first) < 0) break;
      }
      (void)!write(ready[1], "r", 1);
      for (;;) pause();
    }
    close(ready[1]);
    char answer;
    if (pid > 0 && read(ready[0], &answer, 1) == 1) pids.push_back(pid);
    close(ready[0]);
  }
  return pids;
}

void report(const char* what, double perTick) {
  std::printf("%s: %.1f us CPU per tick = %.4f %% of one core\n", what, perTick * 1e6,
              100.0 * perTick / tickSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int processes = argc > 1 ? std::atoi(argv[1]) : 500;
  const int descriptors = argc > 2 ? std::atoi(argv[2]) : 200;
  char dir[] = "/tmp/earshot-camera-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string root = dir;
  std::filesystem::create_directories(root + "/dev");
  const std::string node = root + "/dev/video0";
  close(open(node.c_str(), O_WRONLY | O_CREAT, 0600));

  const std::vector<pid_t> holders = startHolders(processes, descriptors, node);
  std::printf("%zu processes holding %d descriptors each, one camera node held by one\n",
              holders.size(), descriptors);
  earshot::linux_platform::V4l2CameraDevices cameras(
      {root + "/dev", root + "/sys", root + "/udev", "/proc"});
  bool running = earshot::cameraInUse(cameras) && earshot::cameraInUse(cameras);

  constexpr int steadyTicks = 500;
  double start = processCpuSeconds();
  for (int i = 0; i < steadyTicks; ++i) running = earshot::cameraInUse(cameras) && running;
  report("no node opened or closed", (processCpuSeconds() - start) / steadyTicks);

  constexpr int changes = 5;
  double probing = 0;
  for (int i = 0; i < changes; ++i) {
    close(open(node.c_str(), O_RDONLY));
    start = processCpuSeconds();
    running = earshot::cameraInUse(cameras) && running;
    probing += processCpuSeconds() - start;
  }
  report("the tick after an open and close", probing / changes);
  std::printf("camera seen running throughout: %s\n", running ? "yes" : "NO");

  for (const pid_t pid : holders) kill(pid, SIGKILL);
  for (const pid_t pid : holders) waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(root);
  return running ? 0 : 1;
}

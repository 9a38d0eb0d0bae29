#include "sightline/startup.hpp"

#include <string_view>
#include <thread>

#include <unistd.h>

#include "sightline/command_reader.hpp"
#include "sightline/detection/poller.hpp"
#include "sightline/event_channel.hpp"
#include "sightline/globals.hpp"
#include "sightline/task_pool.hpp"
#include "sightline/window_listing.hpp"

namespace sightline {
namespace {

[[noreturn]] void keepAlive() {
  for (;;) ::pause();
}

}  // namespace

void runSightline(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "debug") debugMode = true;
  }
  pollCount = 0;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--list") listMode = true;
  }

  if (listMode) {
    std::thread(runListingTask).detach();
    keepAlive();
  }

  backgroundTasks = new TaskPool(TaskPool::defaultThreadCount());  // lives as long as the process
  emit({{"event", "ready"}});
  startStdinReader(STDIN_FILENO);
  startPollLoop();
  keepAlive();
}

}  // namespace sightline

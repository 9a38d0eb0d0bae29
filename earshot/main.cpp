#include <chrono>
#include <string>
#include <vector>

#include "earshot/arguments.hpp"
#include "earshot/event_output.hpp"
#include "earshot/platform/platform_adapters.hpp"
#include "earshot/tick.hpp"
#include "earshot/tick_schedule.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const earshot::Arguments arguments =
      earshot::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  earshot::PlatformAdapters adapters;
  earshot::EventOutput output;
  earshot::Watcher watcher(arguments, adapters.platform(), output);
  output.emit({{"event", "ready"}});
  // The timer's grid starts now; the first sample is taken at once, before its first firing.
  earshot::TickSchedule schedule(earshot::TickSchedule::Clock::now(), 2s);
  watcher.tick();
  earshot::runTickLoop(schedule, [&watcher] { watcher.tick(); });
}

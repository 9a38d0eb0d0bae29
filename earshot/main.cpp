#include <chrono>
#include <string>
#include <vector>

#include "earshot/arguments.hpp"
#include "earshot/event_output.hpp"
#include "earshot/parent_watch.hpp"
#include "earshot/platform/platform_adapters.hpp"
#include "earshot/tick.hpp"
#include "earshot/tick_schedule.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const earshot::Arguments arguments =
      earshot::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  earshot::PlatformAdapters adapters;
  // A host that ended while earshot was starting gets no "ready": there is nobody to read it.
  earshot::ParentWatch parents(arguments.hostPid, adapters.platform().processTable);
  if (parents.ended()) return 0;
  earshot::EventOutput output;
  earshot::Watcher watcher(arguments, adapters.platform(), output);
  output.emit({{"event", "ready"}});
  // The timer's grid starts now; the first sample is taken at once, before its first firing.
  earshot::TickSchedule schedule(earshot::TickSchedule::Clock::now(), 2s);
  watcher.tick();
  // Returns when the parent (or the host above it) has ended.
  earshot::runTickLoop(schedule, [&watcher] { watcher.tick(); },
                       [&parents](auto deadline) { return parents.waitUntil(deadline); });
  return 0;
}

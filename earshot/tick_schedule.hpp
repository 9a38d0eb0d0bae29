#pragma once

#include <chrono>
#include <functional>

namespace earshot {

// When a repeating timer fires: on the grid origin + k × interval, so ticks never drift. When a
// tick overruns one or more grid points, the timer fires once at once and then returns to the
// grid; missed firings are not made up.
class TickSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  TickSchedule(Clock::time_point origin, Clock::duration interval);

  // The time of the next firing, given the time now; a time not after `now` means fire at once.
  Clock::time_point next(Clock::time_point now);

 private:
  Clock::time_point lastGridPoint_;
  Clock::duration interval_;
};

// Runs `tick` at every firing of the schedule on the calling thread. `waitUntil` blocks until the
// firing's time and returns true, or returns false to end the loop. Ticks never overlap: a slow
// tick delays only the firing that falls due while it runs.
void runTickLoop(TickSchedule schedule, const std::function<void()>& tick,
                 const std::function<bool(TickSchedule::Clock::time_point)>& waitUntil);

}  // namespace earshot

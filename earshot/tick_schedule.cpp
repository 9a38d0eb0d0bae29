#include "earshot/tick_schedule.hpp"

#include <cerrno>
#include <ctime>

namespace earshot {

TickSchedule::TickSchedule(Clock::time_point origin, Clock::duration interval)
    : lastGridPoint_(origin), interval_(interval) {}

TickSchedule::Clock::time_point TickSchedule::next(Clock::time_point now) {
  const Clock::time_point due = lastGridPoint_ + interval_;
  if (due > now) {
    lastGridPoint_ = due;
    return due;
  }
  // Overdue: fire now, and count the grid from the last point already passed.
  lastGridPoint_ += ((now - lastGridPoint_) / interval_) * interval_;
  return now;
}

namespace {

// steady_clock is CLOCK_MONOTONIC on Linux, so its time points convert directly.
void sleepUntil(TickSchedule::Clock::time_point when) {
  const auto sinceEpoch = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

void runTickLoop(TickSchedule schedule, const std::function<void()>& tick) {
  for (;;) {
    sleepUntil(schedule.next(TickSchedule::Clock::now()));
    tick();
  }
}

}  // namespace earshot

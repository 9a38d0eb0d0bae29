#include "earshot/tick_schedule.hpp"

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

void runTickLoop(TickSchedule schedule, const std::function<void()>& tick,
                 const std::function<bool(TickSchedule::Clock::time_point)>& waitUntil) {
  while (waitUntil(schedule.next(TickSchedule::Clock::now()))) tick();
}

}  // namespace earshot

#include "earshot/tick_schedule.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using earshot::TickSchedule;

TEST(TickScheduleTest, FiresOnTheGridWhateverTheTicksCost) {
  const TickSchedule::Clock::time_point t0{};
  TickSchedule schedule(t0, 2s);
  // Ticks that take a little time don't push the grid.
  EXPECT_EQ(schedule.next(t0 + 10ms), t0 + 2s);
  EXPECT_EQ(schedule.next(t0 + 2s + 300ms), t0 + 4s);
  EXPECT_EQ(schedule.next(t0 + 4s + 1999ms), t0 + 6s);
}

TEST(TickScheduleTest, OverrunFiresOnceAtOnceThenReturnsToTheGrid) {
  const TickSchedule::Clock::time_point t0{};
  TickSchedule schedule(t0, 2s);
  EXPECT_EQ(schedule.next(t0), t0 + 2s);
  // The tick at 2 s ran until 7.5 s: the firings at 4 s and 6 s collapse into one, now.
  EXPECT_EQ(schedule.next(t0 + 7500ms), t0 + 7500ms);
  EXPECT_EQ(schedule.next(t0 + 7600ms), t0 + 8s);
  EXPECT_EQ(schedule.next(t0 + 8s), t0 + 10s);
}

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include "earshot/platform/linux/proc_process_table.hpp"

namespace {

using namespace earshot::linux_platform;

TEST(ProcProcessTableTest, ParentIsTheFourthStatFieldEvenWithAnAwkwardName) {
  EXPECT_EQ(parentPidFromStat("42 (cat) S 17 42 42 0 -1"), 17);
  EXPECT_EQ(parentPidFromStat("42 (a) (b) S 99 1 1"), 99);
  EXPECT_EQ(parentPidFromStat("42 (x) R 7"), std::nullopt) << "cut short";
  EXPECT_EQ(parentPidFromStat("garbage"), std::nullopt);
}

TEST(ProcProcessTableTest, ReadsTheRealProcessTable) {
  ProcProcessTable table;
  EXPECT_EQ(table.parentPid(::getpid()), ::getppid());
  EXPECT_EQ(table.parentPid(1), 0);
  EXPECT_EQ(table.parentPid(0), std::nullopt);
  EXPECT_EQ(table.parentPid(2147483647), std::nullopt) << "no such process";
}

}  // namespace

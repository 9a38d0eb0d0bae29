// The built earshot program over real pipes, with no sound server to talk to.
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "earshot_program.hpp"
#include "support/child_process.hpp"

namespace {

using namespace std::chrono_literals;
using earshot_test::countOf;
using testsupport::builtProgram;
using testsupport::ChildProcess;

const std::vector<std::string> noServer = {"PULSE_SERVER=unix:/nonexistent/earshot-test/native"};
const std::string header = "--- tick: input-capturing processes ---\n";

TEST(EarshotProcessTest, ReadyIsTheFirstLineAndNothingElseWithoutActivity) {
  ChildProcess earshot(builtProgram("earshot/earshot"), {}, noServer);
  EXPECT_EQ(earshot.readLine(5s), R"({"event":"ready"})");
  EXPECT_TRUE(earshot.readLinesFor(2500ms).empty());
  EXPECT_EQ(earshot.stderrText(), "") << "no diagnostics outside debug mode";
  EXPECT_EQ(earshot.waitForExit(0ms), std::nullopt) << "earshot never exits by itself";
}

TEST(EarshotProcessTest, DebugTicksComeEveryTwoSecondsWithoutDrift) {
  ChildProcess earshot(builtProgram("earshot/earshot"), {"DEBUG", "not-a-pid"}, noServer);
  ASSERT_EQ(earshot.readLine(5s), R"({"event":"ready"})");
  std::vector<std::chrono::steady_clock::time_point> ticks;
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (ticks.size() < 10 && std::chrono::steady_clock::now() < giveUp) {
    const std::size_t seen = countOf(earshot.stderrText(), header);
    while (ticks.size() < seen) ticks.push_back(std::chrono::steady_clock::now());
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(ticks.size(), 10u);
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(ticks[i] - ticks[i - 1]);
    EXPECT_NEAR(gap.count(), 2000, 250) << "between ticks " << i << " and " << i + 1;
  }
  // Small delays of single ticks don't add up: nine periods after the first tick, not more.
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(ticks[9] - ticks[0]);
  EXPECT_NEAR(span.count(), 18000, 250);
  // Only header lines: no audio client can be listed without a server.
  EXPECT_EQ(earshot.stderrText().size(), countOf(earshot.stderrText(), header) * header.size());
  EXPECT_TRUE(earshot.readLinesFor(0ms).empty());
}

}  // namespace

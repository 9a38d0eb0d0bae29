// earshot ends with its host: real shells stand in for hosts, and are killed as a crash would end
// them. earshot runs without a sound server; only its life is looked at.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "earshot/platform/linux/proc_process_table.hpp"
#include "support/child_process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::builtProgram;
using testsupport::ChildProcess;

const std::vector<std::string> noServer = {"PULSE_SERVER=unix:/nonexistent/earshot-test/native"};

// A process that is not this test's child, watched through a pidfd opened while it runs.
class OtherProcess {
 public:
  explicit OtherProcess(pid_t pid)
      : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~OtherProcess() {
    if (pidfd_ >= 0) {
      if (!endsWithin(0ms)) ::kill(pid_, SIGKILL);
      ::close(pidfd_);
    }
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  bool watched() const { return pidfd_ >= 0; }
  bool endsWithin(std::chrono::milliseconds timeout) const {
    pollfd entry{pidfd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
  }

 private:
  pid_t pid_;
  int pidfd_;
};

// Reads the launching shell's output until the line with earshot's pid (`echo $!`) and, unless
// told otherwise, earshot's "ready", which may come before or after it on the same pipe.
std::optional<pid_t> earshotPid(ChildProcess& shell, bool untilReady = true) {
  std::optional<pid_t> pid;
  bool ready = !untilReady;
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while ((!pid || !ready) && std::chrono::steady_clock::now() < giveUp) {
    const auto line = shell.readLine(100ms);
    if (!line) continue;
    if (*line == R"({"event":"ready"})") ready = true;
    if (!line->empty() && line->find_first_not_of("0123456789") == std::string::npos) {
      pid = static_cast<pid_t>(std::stol(*line));
    }
  }
  if (!ready) return std::nullopt;
  return pid;
}

struct Case {
  const char* name;
  // Run by `sh -c SCRIPT EARSHOT`; prints earshot's pid.
  const char* script;
  // Whether earshot's parent is a shell below the one the test started.
  bool parentIsInnerShell;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class EarshotParentDeathTest : public testing::TestWithParam<Case> {};

TEST_P(EarshotParentDeathTest, EarshotEndsWithinASecondOfTheHostsDeath) {
  const Case& c = GetParam();
  ChildProcess host("/bin/sh", {"-c", c.script, builtProgram("earshot/earshot")}, noServer);
  const auto pid = earshotPid(host);
  ASSERT_TRUE(pid) << host.stderrText();
  OtherProcess earshot(*pid);
  ASSERT_TRUE(earshot.watched());
  earshot::linux_platform::ProcProcessTable processes;
  const auto parent = processes.parentPid(*pid);
  if (parent && c.parentIsInnerShell) {
    ASSERT_NE(*parent, host.pid()) << "the shell between host and earshot must stay";
  }
  host.kill(SIGKILL);
  EXPECT_TRUE(earshot.endsWithin(1000ms)) << "earshot outlived its host by more than a second";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, EarshotParentDeathTest,
    testing::Values(
        // The host itself starts earshot (no HOST_PID).
        Case{"Parent", R"("$0" & echo $!; wait)", false},
        // The host starts it through a shell that stays, and names itself as HOST_PID.
        Case{"HostAboveAShell", R"(sh -c '"$0" "" "$1" & echo $!; wait' "$0" $$; :)", true},
        // The same with the filter "debug" and a host pid written with a sign.
        Case{"HostAboveAShellDebug", R"(sh -c '"$0" debug "+$1" & echo $!; wait' "$0" $$; :)",
             true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(EarshotParentDeath, AHostThatEndsWhileEarshotStartsIsNoticed) {
  // The shell starts earshot with its own pid as HOST_PID and exits at once, usually before
  // earshot has even looked at its parent.
  ChildProcess host("/bin/sh", {"-c", R"("$0" "" $$ & echo $!; exit 0)",
                                builtProgram("earshot/earshot")},
                    noServer);
  const auto pid = earshotPid(host, /*untilReady=*/false);
  ASSERT_TRUE(pid);
  OtherProcess earshot(*pid);
  ASSERT_TRUE(earshot.watched());
  EXPECT_TRUE(earshot.endsWithin(1000ms));
}

TEST(EarshotParentDeath, AnEarshotHandedToInitBeforeItStartsEndsAtOnce) {
  // The shell is gone before earshot runs (a subshell waits, then becomes earshot), and no
  // HOST_PID says who the host was: a parent of pid 1 is all earshot sees.
  ChildProcess host("/bin/sh", {"-c", R"((sleep 0.5; exec "$0") & echo $!; exit 0)",
                                builtProgram("earshot/earshot")},
                    noServer);
  const auto pid = earshotPid(host, /*untilReady=*/false);
  ASSERT_TRUE(pid);
  ASSERT_EQ(host.waitForExit(5s), 0);
  OtherProcess earshot(*pid);
  ASSERT_TRUE(earshot.watched());
  earshot::linux_platform::ProcProcessTable processes;
  if (processes.parentPid(*pid) != 1) {
    GTEST_SKIP() << "orphans are handed to a subreaper here, not to init";
  }
  EXPECT_TRUE(earshot.endsWithin(3000ms));
  EXPECT_EQ(host.readRestOfStdout(0ms), "") << "an orphaned earshot writes nothing";
}

TEST(EarshotParentDeath, AHostPidOfAnEndedProcessEndsEarshotWithoutAWord) {
  ChildProcess ended("/bin/true", {});
  ASSERT_EQ(ended.waitForExit(5s), 0);
  ChildProcess earshot(builtProgram("earshot/earshot"), {"", std::to_string(ended.pid())},
                       noServer);
  EXPECT_EQ(earshot.waitForExit(1000ms), 0);
  EXPECT_EQ(earshot.readRestOfStdout(0ms), "");
  EXPECT_EQ(earshot.stderrText(), "");
}

TEST(EarshotParentDeath, AHostPidThatIsNoAncestorIsNotWatched) {
  // A pid passed only to be left out of the reports: its end does not concern earshot.
  ChildProcess stranger("/bin/sleep", {"30"});
  ChildProcess earshot(builtProgram("earshot/earshot"), {"", std::to_string(stranger.pid())},
                       noServer);
  ASSERT_EQ(earshot.readLine(5s), R"({"event":"ready"})");
  stranger.kill(SIGKILL);
  ASSERT_TRUE(stranger.waitForExit(5s));
  EXPECT_EQ(earshot.waitForExit(1500ms), std::nullopt);
}

}  // namespace

#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "earshot/platform/linux/v4l2_camera_devices.hpp"
#include "temp_tree.hpp"

namespace {

using namespace earshot::linux_platform;
using earshot_test::TempTree;

// A fake machine: /dev nodes, their /sys numbers and udev data, and processes in /proc.
class FakeMachine {
 public:
  void addNode(int number, const char* capabilities) {
    const std::string name = "video" + std::to_string(number);
    tree.write("dev/" + name, "");
    tree.write("sys/class/video4linux/" + name + "/dev", "81:" + std::to_string(number) + "\n");
    if (capabilities) {
      tree.write("udev/c81:" + std::to_string(number),
                 std::string("E:ID_V4L_VERSION=2\nE:ID_V4L_CAPABILITIES=") + capabilities +
                     "\nE:ID_PATH=pci-0000:00:14.0\n");
    }
  }
  void addProcess(int pid, const std::string& comm, const std::vector<std::string>& openFiles) {
    tree.write("proc/" + std::to_string(pid) + "/comm", comm + "\n");
    int fd = 0;
    for (const std::string& file : openFiles) {
      tree.link("proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd++), file);
    }
  }
  std::string node(int number) const { return tree.path("dev/video" + std::to_string(number)); }
  CameraRoots roots() const {
    return {tree.path("dev"), tree.path("sys"), tree.path("udev"), tree.path("proc")};
  }

  TempTree tree;
};

bool anyRunning(V4l2CameraDevices& cameras) {
  const auto ids = cameras.devices().value();
  for (auto id : ids) {
    if (cameras.isRunningSomewhere(id).value_or(false)) return true;
  }
  return false;
}

TEST(CameraNodesTest, CaptureNodeHeldOpenRuns) {
  const struct {
    const char* why;
    const char* capabilities;  // udev data of video0; none for a node without it
    const char* holder;        // the command that holds video0 open
    std::size_t cameras;
    bool running;
  } cases[] = {
      {"held by an application", ":capture:", "firefox", 1, true},
      {"no udev data: taken as a camera", nullptr, "cheese", 1, true},
      {"metadata node", ":", "firefox", 0, false},
      {"held only by the sound server", ":capture:", "pipewire", 1, false},
      {"held only by the session manager", ":capture:", "wireplumber", 1, false},
      {"not held", ":capture:", nullptr, 1, false},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    machine.addNode(0, c.capabilities);
    machine.addProcess(300, "bash", {"/dev/null", machine.tree.path("dev/video0x")});
    if (c.holder) machine.addProcess(301, c.holder, {"/dev/null", machine.node(0)});
    V4l2CameraDevices cameras(machine.roots());
    EXPECT_EQ(cameras.devices().value().size(), c.cameras) << c.why;
    EXPECT_EQ(anyRunning(cameras), c.running) << c.why;
  }
}

TEST(CameraNodesTest, NodesInNumberOrderAndOnlyVideoNodes) {
  FakeMachine machine;
  machine.addNode(10, ":capture:");
  machine.addNode(2, ":capture:");
  machine.addNode(3, ":");
  machine.tree.write("dev/video", "");
  machine.tree.write("dev/videox1", "");
  machine.tree.write("dev/media0", "");
  machine.addProcess(40, "zoom", {machine.node(10)});
  V4l2CameraDevices cameras(machine.roots());
  const auto ids = cameras.devices().value();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(cameras.isRunningSomewhere(ids[0]), false) << "video2";
  EXPECT_EQ(cameras.isRunningSomewhere(ids[1]), true) << "video10";
  EXPECT_EQ(cameras.isRunningSomewhere(99), std::nullopt);
}

TEST(CameraNodesTest, NoNodesIsNoCamera) {
  FakeMachine machine;
  machine.tree.write("dev/null", "");
  V4l2CameraDevices cameras(machine.roots());
  EXPECT_TRUE(cameras.devices().value().empty());
}

// One camera node and a process whose descriptors the test sets in the fake /proc, watched from
// the first question on.
class CameraWatchTest : public ::testing::Test {
 protected:
  CameraWatchTest() {
    machine.addNode(0, ":capture:");
    machine.addProcess(300, "cheese", {"/dev/null"});
    EXPECT_FALSE(anyRunning(cameras));
  }
  // Shows or hides the node among the process's descriptors, without opening or closing it.
  void showHolder(bool held) {
    if (held) {
      machine.tree.link("proc/300/fd/7", machine.node(0));
    } else {
      std::filesystem::remove(machine.tree.path("proc/300/fd/7"));
    }
  }
  // Opens and closes the node, as a camera application starting and stopping would.
  void touchNode() { ::close(::open(machine.node(0).c_str(), O_RDONLY)); }

  FakeMachine machine;
  V4l2CameraDevices cameras{machine.roots()};
};

TEST_F(CameraWatchTest, HoldersAreLookedForOnlyAfterTheNodeWasOpenedOrClosed) {
  EXPECT_FALSE(anyRunning(cameras));
  showHolder(true);
  EXPECT_FALSE(anyRunning(cameras)) << "a holder without an open of the node is not looked for";
  touchNode();
  EXPECT_TRUE(anyRunning(cameras)) << "until the node is opened or closed";
  showHolder(false);
  EXPECT_TRUE(anyRunning(cameras)) << "no open or close: the last answer stands";
  touchNode();
  EXPECT_FALSE(anyRunning(cameras));
}

TEST_F(CameraWatchTest, AnOpenNotYetSeenInProcIsLookedForAgain) {
  // The node is opened (and stays open), but its holder is not in /proc yet at the next look.
  const int fd = ::open(machine.node(0).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(anyRunning(cameras));
  showHolder(true);
  EXPECT_TRUE(anyRunning(cameras)) << "looked for once more";
  ::close(fd);
  showHolder(false);
  EXPECT_FALSE(anyRunning(cameras));
}

TEST_F(CameraWatchTest, ANewNodeIsLookedForAtOnce) {
  EXPECT_FALSE(anyRunning(cameras));
  machine.addNode(1, ":capture:");
  machine.addProcess(301, "cheese", {machine.node(1)});
  EXPECT_TRUE(anyRunning(cameras));
}

TEST(CameraNodesTest, RealProcessHoldingANodeOpenIsFoundInTheRealProcTable) {
  FakeMachine machine;
  machine.addNode(0, ":capture:");
  CameraRoots roots = machine.roots();
  roots.proc = "/proc";
  V4l2CameraDevices cameras(roots);
  EXPECT_FALSE(anyRunning(cameras));

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(machine.node(0).c_str(), O_RDONLY);
    (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  EXPECT_TRUE(anyRunning(cameras));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(anyRunning(cameras));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace

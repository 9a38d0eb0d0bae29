// sightline as a host runs it on GNOME Shell on Wayland: a private headless shell whose user ran
// `sightline --setup` before it started, with real clients — Chromium as a native Wayland client
// showing a page titled like a Meet call, a native terminal and an XWayland xterm.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "hostkit/frame_ring_layout.hpp"
#include "support/child_process.hpp"
#include "support/gnome_session.hpp"
#include "support/ring_file.hpp"
#include "support/wayland_call_checks.hpp"
#include "support/x11_pixels.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::GnomeSession;
using testsupport::Rgb;
using testsupport::kMeetPage;
using testsupport::kPageTextBottom;
using testsupport::kPageTextTop;
using testsupport::newestFrame;
using testsupport::pageTopRow;
using testsupport::RingFile;
using testsupport::waitForPageFrame;
using testsupport::waitUntilGone;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string sightlineProgram() { return testsupport::builtProgram("sightline/sightline"); }

// gdbus prints a reply as a GVariant text: ('…',) with ' and \ escaped.
std::optional<std::string> gvariantSingleString(const std::string& printed) {
  const size_t open = printed.find("('");
  const size_t close = printed.rfind("',)");
  if (open == std::string::npos || close == std::string::npos || close < open + 2) {
    return std::nullopt;
  }
  std::string text;
  for (size_t i = open + 2; i < close; ++i) {
    if (printed[i] == '\\' && i + 1 < close) ++i;
    text += printed[i];
  }
  return text;
}

struct ShellWindowFacts {
  uint64_t shellId = 0;
  json frame;
};

class SightlineOnGnome : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto version = testsupport::installedGnomeShellVersion();
    if (!version) return;
    GnomeSession::Options options;
    options.programs = {sightlineProgram()};
    options.beforeShell = {{sightlineProgram(), "--setup"}};
    options.extraExtensions = {testsupport::windowMoverExtension(*version)};
    options.waitForObject = {{"org.gnome.Shell", "/org/sightline/WindowList"}};
    session_ = new GnomeSession(options);
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!testsupport::installedGnomeShellVersion()) GTEST_SKIP() << "GNOME Shell is not installed";
    ASSERT_NE(session_, nullptr) << "the GNOME session did not start";
  }

  void TearDown() override {
    clients_.clear();  // every client ends with its test
  }

  GnomeSession& session() { return *session_; }

  std::unique_ptr<ChildProcess>& startClient(const std::vector<std::string>& argv) {
    clients_.push_back(session().start(argv));
    return clients_.back();
  }

  // Chromium as a native Wayland client on the page; it ends with the test.
  ChildProcess& startChromium(const std::string& page) {
    clients_.push_back(session().startChromiumOnPage(page));
    return *clients_.back();
  }

  // The extension's listing, read as another client of the session would.
  json shellListing() {
    const auto result = session().runAsUser(
        {"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
         "/org/sightline/WindowList", "--method", "org.sightline.WindowList1.GetWindows"});
    if (result.status != 0) return nullptr;
    const auto text = gvariantSingleString(result.output);
    return text ? json::parse(*text, nullptr, false) : json();
  }

  // The first listed window whose title starts with `prefix`, once the shell shows it.
  std::optional<ShellWindowFacts> waitForShellWindow(const std::string& prefix,
                                                     std::chrono::seconds timeout = 30s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      const json listing = shellListing();
      if (listing.is_object()) {
        for (const json& window : listing["windows"]) {
          // A new window is listed before it is shown (until its first frame is drawn).
          if (window["title"].is_string() && window["onScreen"] == true &&
              window["title"].get<std::string>().rfind(prefix, 0) == 0) {
            return ShellWindowFacts{window["id"].get<uint64_t>(), window["frame"]};
          }
        }
      }
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  // How many screen-cast sessions the shell holds: the children of its session folder.
  size_t screenCastSessions() {
    const auto result = session().runAsUser(
        {"gdbus", "introspect", "--session", "--dest", "org.gnome.Mutter.ScreenCast",
         "--object-path", "/org/gnome/Mutter/ScreenCast/Session", "--only-properties"});
    size_t count = 0;
    for (size_t at = result.output.find("node "); at != std::string::npos;
         at = result.output.find("node ", at + 1)) {
      ++count;
    }
    return count > 0 ? count - 1 : 0;  // the first "node" line is the folder itself
  }
  bool waitForScreenCastSessions(size_t expected) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      if (screenCastSessions() == expected) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  void mover(const std::string& method, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", "org.gnome.Shell",
                                     "--object-path", "/org/sightline/tests/WindowMover",
                                     "--method", "org.sightline.tests.WindowMover1." + method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = session().runAsUser(argv);
    ASSERT_EQ(result.status, 0) << method << ": " << result.errors;
  }

  static GnomeSession* session_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

GnomeSession* SightlineOnGnome::session_ = nullptr;

// sightline as the host starts it, in the session as its user.
class RunningSightline : public testsupport::RunningSightline {
 public:
  explicit RunningSightline(GnomeSession& session)
      : RunningSightline(session.asUser({sightlineProgram()})) {}

 private:
  explicit RunningSightline(const GnomeSession::Command& command)
      : testsupport::RunningSightline(command.program, command.arguments) {}
};

TEST_F(SightlineOnGnome, SetupAgainSaysTheExtensionRunsAndChangesNothing) {
  const std::string installed = session().folder() +
                                "/home/.local/share/gnome-shell/extensions/"
                                "sightline-window-list@sightline/extension.js";
  struct stat before {};
  ASSERT_EQ(::stat(installed.c_str(), &before), 0) << installed;
  const auto result = session().runAsUser({sightlineProgram(), "--setup"});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("is installed and running; nothing else to do"), std::string::npos)
      << result.output;
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
  EXPECT_EQ(result.errors, "");
  struct stat after {};
  ASSERT_EQ(::stat(installed.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(SightlineOnGnome, SetupReplacesWhateverStandsAtTheExtensionsPaths) {
  const std::string folder = session().folder() +
                             "/home/.local/share/gnome-shell/extensions/"
                             "sightline-window-list@sightline";
  // A pipe where a file should be would hang a writer that opened it; a link would be written
  // through to its target.
  const std::string script = folder + "/extension.js";
  const std::string target = session().folder() + "/not-the-extension";
  std::ofstream(target) << "untouched";
  ASSERT_EQ(::chown(target.c_str(), session().uid(), static_cast<gid_t>(-1)), 0);
  fs::remove(script);
  ASSERT_EQ(::mkfifo(script.c_str(), 0644), 0);
  fs::remove(folder + "/metadata.json");
  fs::create_symlink(target, folder + "/metadata.json");

  const auto result = session().runAsUser({sightlineProgram(), "--setup"}, 20s);
  EXPECT_EQ(result.status, 0) << result.errors;
  // The same version as the shell runs was put back.
  EXPECT_NE(result.output.find("installed and running"), std::string::npos) << result.output;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(script)));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder + "/metadata.json")));
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "untouched");
}

TEST(SightlineSetup, FailsWithoutASessionBusOnGnome) {
  const auto home = fs::temp_directory_path() / ("sightline-setup-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ChildProcess setup(sightlineProgram(), {"--setup"},
                     {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME",
                      "WAYLAND_DISPLAY=wayland-0", "DBUS_SESSION_BUS_ADDRESS=",
                      "XDG_RUNTIME_DIR=" + home.string(), "HOME=" + home.string(),
                      "XDG_DATA_HOME=" + (home / "data").string()});
  EXPECT_EQ(setup.waitForExit(20s), 1);
  EXPECT_EQ(setup.readRestOfStdout(1s), "");
  EXPECT_NE(setup.stderrText().find("sightline --setup: cannot enable the extension"),
            std::string::npos)
      << setup.stderrText();
  fs::remove_all(home);
}

TEST_F(SightlineOnGnome, ListsNativeWaylandAndXWaylandWindows) {
  startChromium(kMeetPage);
  startClient({"xterm", "-T", "xterm on Xwayland", "-geometry", "100x30"});
  startClient({"weston-terminal"});
  ASSERT_TRUE(waitForShellWindow("Meet - abc-defg-hij"));
  ASSERT_TRUE(waitForShellWindow("xterm on Xwayland"));

  const auto listed = session().runAsUser({sightlineProgram(), "--list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.output, "") << "nothing may go to standard output in list mode";
  EXPECT_NE(listed.errors.find("bundle=chromium title=Meet - abc-defg-hij"), std::string::npos)
      << listed.errors;
  EXPECT_NE(listed.errors.find("[XTerm] bundle=XTerm title=xterm on Xwayland"), std::string::npos)
      << listed.errors;
  EXPECT_EQ(listed.errors.find("SCShareableContent nil"), std::string::npos) << listed.errors;
  EXPECT_EQ(listed.errors.find("not running"), std::string::npos) << listed.errors;
}

TEST_F(SightlineOnGnome, WithoutTheExtensionFallsBackToXWaylandAndSaysHowToMendIt) {
  startChromium(kMeetPage);
  startClient({"xterm", "-T", "xterm seen through X", "-geometry", "100x30"});
  ASSERT_TRUE(waitForShellWindow("Meet - abc-defg-hij"));
  ASSERT_TRUE(waitForShellWindow("xterm seen through X"));
  // A session bus that has no shell on it: the extension cannot answer.
  const auto listed = session().runAsUser(
      {"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + session().folder() + "/no-such-bus",
       sightlineProgram(), "--list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.errors.find("run `sightline --setup`"), std::string::npos) << listed.errors;
  EXPECT_NE(listed.errors.find("title=xterm seen through X"), std::string::npos) << listed.errors;
  EXPECT_EQ(listed.errors.find("abc-defg-hij"), std::string::npos)
      << "a native Wayland window is not on the X server: " << listed.errors;
}

TEST_F(SightlineOnGnome, FollowsCapturesReadsAndEndsAChromiumMeetCall) {
  startChromium(kMeetPage);
  const auto chromium = waitForShellWindow("Meet - abc-defg-hij");
  ASSERT_TRUE(chromium);
  RunningSightline sightline(session());

  const json detected = sightline.next("call-detected");
  ASSERT_FALSE(detected.is_null()) << sightline.stderrText();
  EXPECT_EQ(detected["app"], "meet");
  EXPECT_EQ(detected["displayId"], 1);
  const uint32_t windowId = detected["windowId"].get<uint32_t>();
  EXPECT_TRUE(testsupport::nearFrame(detected["bounds"], waitForShellWindow("Meet - abc-defg-hij")->frame))
      << detected.dump() << " against the shell's " << chromium->frame.dump();

  // Moved by the shell: the next geometry events follow it, same window, no new call.
  mover("Move", {std::to_string(chromium->shellId), "40", "30"});
  const json moved = sightline.nextWhere([&](const json& event) {
    return event["event"] == "geometry" && event["bounds"]["x"] == 40 && event["bounds"]["y"] == 30;
  });
  ASSERT_FALSE(moved.is_null());
  EXPECT_EQ(moved["windowId"], windowId);
  const json frame = waitForShellWindow("Meet - abc-defg-hij")->frame;
  EXPECT_TRUE(testsupport::nearFrame(moved["bounds"], frame)) << moved.dump() << " against " << frame.dump();

  sightline.send({{"cmd", "start-capture"}, {"windowId", windowId}});
  const json started = sightline.next("capture-started");
  ASSERT_FALSE(started.is_null()) << sightline.stderrText();
  const std::string ringPath = started["shm"];
  EXPECT_EQ(ringPath, hostkit::frame_ring::pathForProcess(sightline.pid()));
  const int64_t width = started["width"];
  const int64_t height = started["height"];
  EXPECT_EQ(height, std::min<int64_t>(720, frame["height"].get<int64_t>()));
  RingFile ring(ringPath);
  ASSERT_TRUE(ring.isOpen());
  const auto first = waitForPageFrame(ring, 0);
  ASSERT_TRUE(first) << "no frame shows the page";
  EXPECT_EQ(first->width, width);
  // The frame is the window without its drawn shadow: Chromium's toolbar starts at the top edge
  // and the page reaches the left and right edges.
  const int64_t top = *pageTopRow(*first);
  EXPECT_FALSE(testsupport::near(first->at(width / 2, 1), Rgb{0, 0, 0, 0xff}, 60))
      << "the top row is shadow: " << first->at(width / 2, 1);
  EXPECT_TRUE(testsupport::near(first->at(1, top + 5), testsupport::kPageRed, 8)) << first->at(1, top + 5);
  EXPECT_TRUE(testsupport::near(first->at(width - 2, top + 5), testsupport::kPageBlue, 8))
      << first->at(width - 2, top + 5);

  // Covered by another window: frames keep coming, and they show the page, not the cover.
  startClient({"xterm", "-T", "the cover", "-geometry", "200x60"});
  const auto covering = waitForShellWindow("the cover");
  ASSERT_TRUE(covering);
  mover("Move", {std::to_string(covering->shellId), "0", "0"});
  mover("Raise", {std::to_string(covering->shellId)});
  std::this_thread::sleep_for(500ms);
  const auto covered = waitForPageFrame(ring, newestFrame(ring)->number + 2);
  ASSERT_TRUE(covered) << "no new frame of the page while it is covered";
  EXPECT_EQ(*pageTopRow(*covered), top);

  // OCR of the line of text, in window points: the page's own offsets below its top row.
  const double scale = frame["height"].get<double>() / static_cast<double>(height);
  const double textTop = top * scale + kPageTextTop - 10;
  const double textHeight = kPageTextBottom - kPageTextTop + 20;
  sightline.send({{"cmd", "ocr"},
                  {"reqId", "budget"},
                  {"crop", {{"x", 0}, {"y", textTop}, {"w", frame["width"]}, {"h", textHeight}}}});
  const json read = sightline.next("ocr-result");
  ASSERT_FALSE(read.is_null());
  EXPECT_EQ(read["reqId"], "budget");
  EXPECT_NE(read["text"].get<std::string>().find("Quarterly budget review"), std::string::npos)
      << read.dump();

  // stop-capture ends the shell's screen cast too.
  EXPECT_EQ(screenCastSessions(), 1u);
  sightline.send({{"cmd", "stop-capture"}});
  EXPECT_TRUE(waitUntilGone(ringPath));
  EXPECT_TRUE(waitForScreenCastSessions(0)) << screenCastSessions() << " casts left";

  // Captured again, then the window closes: the call ends, the ring file goes, and so does the
  // cast.
  sightline.send({{"cmd", "start-capture"}, {"windowId", windowId}});
  ASSERT_FALSE(sightline.next("capture-started").is_null());
  mover("Close", {std::to_string(chromium->shellId)});
  const json ended = sightline.next("call-ended");
  ASSERT_FALSE(ended.is_null());
  EXPECT_EQ(ended["windowId"], windowId);
  EXPECT_TRUE(waitUntilGone(ringPath));
  EXPECT_TRUE(waitForScreenCastSessions(0)) << screenCastSessions() << " casts left";
  EXPECT_EQ(sightline.stderrText(), "");
}

// A session for one test alone, for tests that leave the shell changed.
class FreshGnomeSession : public SightlineOnGnome {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {
    SightlineOnGnome::SetUpTestSuite();
    SightlineOnGnome::SetUp();
  }
  void TearDown() override {
    SightlineOnGnome::TearDown();
    SightlineOnGnome::TearDownTestSuite();
  }
};

// Turning user extensions off stops every extension of the running shell.
class SightlineSetupOnGnome : public FreshGnomeSession {};

TEST_F(SightlineSetupOnGnome, RefusesWhenTheUserTurnedExtensionsOff) {
  ASSERT_EQ(session()
                .runAsUser({"gsettings", "set", "org.gnome.shell", "disable-user-extensions",
                            "true"})
                .status,
            0);
  const auto result = session().runAsUser({sightlineProgram(), "--setup"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(result.errors.find("disable-user-extensions"), std::string::npos) << result.errors;
  const auto still = session().runAsUser(
      {"gsettings", "get", "org.gnome.shell", "disable-user-extensions"});
  EXPECT_EQ(still.output, "true\n") << "the user's choice is left as it was";
}

// A window that does not change gets no frame from the shell but the first: a still image of it
// must not wait for a second.
TEST_F(SightlineOnGnome, ReadsTheTextOfAWindowThatDoesNotChange) {
  startChromium(testsupport::stillMeetPage());
  RunningSightline sightline(session());
  const json detected = sightline.next("call-detected");
  ASSERT_FALSE(detected.is_null()) << sightline.stderrText();
  std::this_thread::sleep_for(1s);  // drawn, and then still
  const json& bounds = detected["bounds"];
  for (const char* id : {"first", "second"}) {
    const json crop = {{"x", 0}, {"y", 0}, {"w", bounds["w"]}, {"h", bounds["h"]}};
    sightline.send({{"cmd", "ocr"}, {"reqId", id}, {"crop", crop}});
    const json read = sightline.next("ocr-result");
    ASSERT_FALSE(read.is_null());
    EXPECT_EQ(read["reqId"], id);
    EXPECT_NE(read["text"].get<std::string>().find("Quarterly budget review"), std::string::npos)
        << read.dump();
  }
}

// Each ending of what a capture rests on is reported as the capture's stop, and a new shell is
// found again: these tests end the shell or PipeWire.
class SightlineWhenGnomeGoesAway : public FreshGnomeSession {
 protected:

  // Starts a Meet call window and a capture of it; returns the ring's path.
  std::string captureACall(RunningSightline& sightline) {
    startChromium(kMeetPage);
    return sightline.captureDetectedCall();
  }
};

TEST_F(SightlineWhenGnomeGoesAway, PipeWireEndingStopsTheCapture) {
  RunningSightline sightline(session());
  const std::string ringPath = captureACall(sightline);
  ASSERT_FALSE(ringPath.empty());
  session().killPipeWire();
  const json stopped = sightline.captureStop();
  EXPECT_FALSE(stopped.is_null());
  sightline.send({{"cmd", "stop-capture"}});
  EXPECT_TRUE(waitUntilGone(ringPath));
}

TEST_F(SightlineWhenGnomeGoesAway, AShellThatEndsEndsTheCallAndANewShellIsSeen) {
  RunningSightline sightline(session());
  const std::string ringPath = captureACall(sightline);
  ASSERT_FALSE(ringPath.empty());
  session().killShell();
  // The shell's end takes its windows with it: the capture stops and the call ends.
  const json stopped = sightline.captureStop();
  EXPECT_FALSE(stopped.is_null());
  session().restartShell();
  const json ended = sightline.next("call-ended");
  EXPECT_FALSE(ended.is_null());
  EXPECT_TRUE(waitUntilGone(ringPath));
  // A window of the new shell is detected by the same sightline.
  clients_.clear();
  startChromium(kMeetPage);
  EXPECT_FALSE(sightline.next("call-detected").is_null()) << sightline.stderrText();
}

}  // namespace

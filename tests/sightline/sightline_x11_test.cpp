// The sightline program on a private Xvfb, driven the way its host drives it, with windows of the
// test_window program.
#include <chrono>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sightline/platform/x11/x11_screen_capture.hpp"
#include "support/child_process.hpp"
#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::TestWindow;
using testsupport::windowOptions;
using testsupport::XvfbServer;

json bounds(int x, int y, int w, int h) { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// A running sightline and the events it wrote.
class Sightline {
 public:
  explicit Sightline(const XvfbServer& server)
      : process_(testsupport::builtProgram("sightline/sightline"), {}, server.environment()) {
    EXPECT_EQ(nextEvent(5s).value("event", ""), "ready");
  }

  // The next event, or an empty object when none comes in time.
  json nextEvent(std::chrono::milliseconds timeout) {
    const auto line = process_.readLine(timeout);
    if (!line) return json::object();
    return json::parse(*line);
  }

  // The first event that satisfies the predicate within the timeout; the events before it are
  // appended to `skipped`. An empty object when none does.
  json waitFor(const std::function<bool(const json&)>& wanted,
               std::chrono::milliseconds timeout = 5s, std::vector<json>* skipped = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      json event = nextEvent(left);
      if (event.empty()) break;
      if (wanted(event)) return event;
      if (skipped) skipped->push_back(event);
    }
    return json::object();
  }

  json waitForEvent(const std::string& name, std::chrono::milliseconds timeout = 5s,
                    std::vector<json>* skipped = nullptr) {
    return waitFor([&](const json& e) { return e["event"] == name; }, timeout, skipped);
  }

  std::vector<std::string> linesFor(std::chrono::milliseconds window) {
    return process_.readLinesFor(window);
  }

  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
};

// The displays as the adapter reports them on the server.
std::vector<sightline::DisplayInfo> displaysOf(const XvfbServer& server) {
  sightline::X11ScreenCapture capture(server.display());
  auto content = capture.shareableContent(true);
  EXPECT_TRUE(content.ok());
  return content.ok() ? content->displays : std::vector<sightline::DisplayInfo>{};
}

class SightlineX11Test : public ::testing::TestWithParam<bool> {
 protected:
  SightlineX11Test() : server_(XvfbServer::Options{1920, 1080, GetParam()}) {}

  TestWindow window(const std::vector<std::string>& options) {
    return TestWindow(server_.display(), options);
  }

  XvfbServer server_;
};

TEST_P(SightlineX11Test, CallWindowIsFollowedFromDetectionToItsEnd) {
  const uint32_t display = displaysOf(server_).at(0).displayID;
  Sightline sightline(server_);
  TestWindow zoom = window(windowOptions("zoom", "Zoom Meeting", "800x600", "100,100"));

  json detected = sightline.waitForEvent("call-detected");
  EXPECT_EQ(detected, (json{{"event", "call-detected"},
                            {"app", "zoom"},
                            {"windowId", zoom.id()},
                            {"displayId", display},
                            {"bounds", bounds(100, 100, 800, 600)}}));

  // About twice a second, also while nothing changes.
  const auto lines = sightline.linesFor(2000ms);
  EXPECT_GE(lines.size(), 3u);
  EXPECT_LE(lines.size(), 5u);
  for (const auto& line : lines) {
    EXPECT_EQ(json::parse(line), (json{{"event", "geometry"},
                                      {"windowId", zoom.id()},
                                      {"bounds", bounds(100, 100, 800, 600)},
                                      {"visible", true}}));
  }

  zoom.command("move 300 200");
  EXPECT_FALSE(sightline
                   .waitFor([](const json& e) {
                     return e["event"] == "geometry" && e["bounds"] == bounds(300, 200, 800, 600);
                   })
                   .empty());

  zoom.command("minimise");
  sightline.linesFor(700ms);  // a pass already under way may still report the window
  EXPECT_TRUE(sightline.linesFor(1500ms).empty());

  zoom.command("map");
  std::vector<json> beforeGeometry;
  EXPECT_FALSE(sightline.waitForEvent("geometry", 5s, &beforeGeometry).empty());
  EXPECT_TRUE(beforeGeometry.empty()) << beforeGeometry.front();

  zoom.close();
  std::vector<json> beforeEnd;
  EXPECT_EQ(sightline.waitForEvent("call-ended", 5s, &beforeEnd),
            (json{{"event", "call-ended"}, {"windowId", zoom.id()}}));
  for (const auto& e : beforeEnd) EXPECT_EQ(e["event"], "geometry");
  EXPECT_TRUE(sightline.linesFor(1200ms).empty());
}

TEST_P(SightlineX11Test, SmallWindowsAreIgnoredAndALargerCallTakesOver) {
  Sightline sightline(server_);
  TestWindow narrow = window(windowOptions("zoom", "Zoom Meeting", "200x600", "0,0"));
  TestWindow flat = window(windowOptions("zoom", "Zoom Meeting", "800x150", "0,700"));
  EXPECT_TRUE(sightline.linesFor(1500ms).empty());

  TestWindow zoom = window(windowOptions("zoom", "Zoom", "800x600", "300,0"));
  EXPECT_EQ(sightline.waitForEvent("call-detected")["windowId"], zoom.id());

  TestWindow teams = window(windowOptions("teams-for-linux", "Meeting", "1200x900", "500,100"));
  std::vector<json> skipped;
  EXPECT_EQ(sightline.waitForEvent("call-ended", 5s, &skipped)["windowId"], zoom.id());
  const json detected = sightline.nextEvent(2s);
  EXPECT_EQ(detected["event"], "call-detected");
  EXPECT_EQ(detected["app"], "teams");
  EXPECT_EQ(detected["windowId"], teams.id());
}

TEST_P(SightlineX11Test, MovingAcrossMonitorsStartsANewCallAndOutsideAllIsDisplayZero) {
  ASSERT_EQ(testsupport::runWithDisplay(
                server_.display(), "xrandr --setmonitor left 800/200x600/150+0+0 screen >/dev/null"),
            0);
  ASSERT_EQ(testsupport::runWithDisplay(server_.display(),
                                        "xrandr --setmonitor right 800/200x600/150+800+0 none"),
            0);
  const auto displays = displaysOf(server_);
  ASSERT_EQ(displays.size(), 2u);
  Sightline sightline(server_);
  TestWindow zoom = window(windowOptions("zoom", "Zoom", "400x300", "100,100"));
  EXPECT_EQ(sightline.waitForEvent("call-detected")["displayId"], displays[0].displayID);

  zoom.command("move 900 100");
  EXPECT_EQ(sightline.waitForEvent("call-ended")["windowId"], zoom.id());
  json detected = sightline.nextEvent(2s);
  EXPECT_EQ(detected["event"], "call-detected");
  EXPECT_EQ(detected["windowId"], zoom.id());
  EXPECT_EQ(detected["displayId"], displays[1].displayID);

  // A window manager keeps windows on a monitor; only without one can a window leave them all.
  if (GetParam()) return;
  zoom.command("move 1650 700");
  EXPECT_EQ(sightline.waitForEvent("call-ended")["windowId"], zoom.id());
  detected = sightline.nextEvent(2s);
  EXPECT_EQ(detected["event"], "call-detected");
  EXPECT_EQ(detected["displayId"], 0);
}

TEST_P(SightlineX11Test, LostServerSilencesDetectionAndANewServerResumesIt) {
  Sightline sightline(server_);
  TestWindow zoom = window(windowOptions("zoom", "Zoom", "800x600", "0,0"));
  EXPECT_EQ(sightline.waitForEvent("call-detected")["windowId"], zoom.id());

  server_.kill();
  sightline.linesFor(600ms);  // a pass already under way
  const auto after = sightline.linesFor(1500ms);
  EXPECT_TRUE(after.empty()) << after.front() << sightline.process().stderrText();
  EXPECT_FALSE(sightline.process().waitForExit(0ms).has_value());

  server_.restart();
  TestWindow teams = window(windowOptions("teams-for-linux", "Meeting", "800x600", "0,0"));
  // The followed window belonged to the old server; the new call replaces it.
  EXPECT_EQ(sightline.waitForEvent("call-ended", 10s)["windowId"], zoom.id());
  const json detected = sightline.nextEvent(2s);
  EXPECT_EQ(detected["event"], "call-detected");
  EXPECT_EQ(detected["windowId"], teams.id());
}

TEST_P(SightlineX11Test, ListModeWritesTheOnScreenWindowsToStandardError) {
  TestWindow zoom = window(windowOptions("zoom", "Zoom Meeting", "800x600", "0,0"));
  TestWindow narrow = window(windowOptions("Firefox", "Café – page", "100x300", "900,0"));
  TestWindow untitled = window({"--class", "Gedit", "--no-title", "--size", "401x300",
                                "--position", "0,700", "--undecorated"});
  TestWindow unnamed = window({"--no-class", "--title", "no class", "--size", "300x300",
                               "--position", "1200,0", "--undecorated"});
  TestWindow hidden = window(windowOptions("zoom", "hidden", "800x600", "0,0"));
  hidden.command("minimise");

  const std::string expected =
      GetParam() ? "--list; on-screen windows (4):\n"
                   "  [?] bundle=? title=no class size=300x300\n"
                   "  [Gedit] bundle=Gedit title=<nil> size=401x300\n"
                   "  [zoom] bundle=zoom title=Zoom Meeting size=800x600\n"
                 : "--list; on-screen windows (3):\n"
                   "  [Gedit] bundle=Gedit title=<nil> size=401x300\n"
                   "  [zoom] bundle=zoom title=Zoom Meeting size=800x600\n";
  std::string text;
  // A window manager finishes the minimise asynchronously: list until the listing settles.
  for (int attempt = 0; attempt < 20 && text != expected; ++attempt) {
    ChildProcess list(testsupport::builtProgram("sightline/sightline"), {"--list"},
                      server_.environment());
    EXPECT_EQ(list.readRestOfStdout(5s), "");
    EXPECT_EQ(list.waitForExit(5s), 0);
    text = list.stderrText();
  }
  EXPECT_EQ(text, expected);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, SightlineX11Test, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "Openbox" : "NoWindowManager";
                         });

TEST(SightlineListMode, NoServerGivesThePermissionLine) {
  XvfbServer server;
  server.kill();  // the display number stays reserved, with no server behind it
  ChildProcess list(testsupport::builtProgram("sightline/sightline"), {"--list", "debug"},
                    server.environment());
  EXPECT_EQ(list.readRestOfStdout(5s), "");
  EXPECT_EQ(list.waitForExit(5s), 0);
  EXPECT_EQ(list.stderrText(),
            "--list; SCShareableContent nil — grant this process Screen Recording permission\n");
}

}  // namespace

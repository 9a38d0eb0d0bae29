#include "sightline/detection/poller.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "sightline/command_reader.hpp"
#include "support/fake_sightline.hpp"

namespace {

using nlohmann::json;
using sightline::DetectedCall;
using sightline::DisplayInfo;
using sightline::PlatformResult;
using sightline::Rect;
using sightline::ShareableContent;
using sightline::WindowInfo;

const DisplayInfo kLeft{7, Rect{0, 0, 1920, 1080}};
const DisplayInfo kRight{9, Rect{1920, 0, 1920, 1080}};

WindowInfo zoomWindow(uint32_t id, Rect frame, bool onScreen = true) {
  return fakes::window(id, frame, "us.zoom.xos", "Zoom Meeting", onScreen);
}

// Runs the poller of a sightline over a fake screen whose listings the test sets between passes.
class PollerTest : public ::testing::Test {
 protected:
  explicit PollerTest(bool debugMode = false) : fake_(debugMode) {
    fake_.screen.onShareableContent = [this](bool onScreenOnly) {
      const auto& listing = onScreenOnly ? onScreen : allWindows;
      if (!listing) return PlatformResult<ShareableContent>::failure("denied");
      return PlatformResult<ShareableContent>::success(*listing);
    };
  }

  // One pass; returns the events it emitted.
  std::vector<json> pass() {
    fake_.output.clear();
    poller().pollWindows();
    return fake_.output.events();
  }

  std::string diagnostics() const { return fake_.output.stderrText(); }

  sightline::Poller& poller() { return fake_.sightline.poller; }
  std::optional<DetectedCall> currentCall() const { return fake_.sightline.calls.currentCall(); }
  std::shared_ptr<sightline::CaptureController> heldCapture() const {
    return fake_.sightline.calls.snapshot().capture;
  }

  // The host's "start-capture" of a window, run to its end.
  void startCapture(uint32_t windowId) {
    sightline::processLine(
        "{\"cmd\":\"start-capture\",\"windowId\":" + std::to_string(windowId) + "}",
        fake_.sightline.commands);
    fake_.sightline.captureStarts.waitUntilIdle();
  }

  // Follows a Zoom window 42 on the left display, with its capture running.
  void followZoomWindow() {
    onScreen = ShareableContent{{zoomWindow(42, Rect{10, 20, 1280, 800})}, {kLeft, kRight}};
    ASSERT_EQ(pass().size(), 1u);
    startCapture(42);
    ASSERT_NE(heldCapture(), nullptr);
  }

  std::optional<ShareableContent> onScreen = ShareableContent{};
  std::optional<ShareableContent> allWindows = ShareableContent{};
  testsupport::FakeSightline fake_;
};

class PollerDebugTest : public PollerTest {
 protected:
  PollerDebugTest() : PollerTest(/*debugMode=*/true) {}
};

json detected(const char* app, uint32_t window, uint32_t display, json bounds) {
  return {{"event", "call-detected"},
          {"app", app},
          {"windowId", window},
          {"displayId", display},
          {"bounds", bounds}};
}

json geometry(uint32_t window, json bounds) {
  return {{"event", "geometry"}, {"windowId", window}, {"bounds", bounds}, {"visible", true}};
}

json ended(uint32_t window) { return {{"event", "call-ended"}, {"windowId", window}}; }

json bounds(int x, int y, int w, int h) { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// The events of the first pass of a new sightline over this on-screen listing.
std::vector<json> firstPassEvents(const ShareableContent& listing) {
  testsupport::FakeSightline fake;
  fake.screen.onShareableContent = [&](bool) {
    return PlatformResult<ShareableContent>::success(listing);
  };
  fake.sightline.poller.pollWindows();
  return fake.output.events();
}

TEST_F(PollerTest, IdleWithCandidateDetectsCallThenReportsGeometryEveryPass) {
  onScreen = ShareableContent{{zoomWindow(42, Rect{10.7, 20, 1280, 800})}, {kLeft}};
  EXPECT_EQ(pass(), std::vector<json>{detected("zoom", 42, 7, bounds(10, 20, 1280, 800))});
  EXPECT_EQ(currentCall(), DetectedCall(42, "zoom", 7));

  EXPECT_EQ(pass(), std::vector<json>{geometry(42, bounds(10, 20, 1280, 800))});
  onScreen->windows[0].frame = Rect{300, 200, 1000, 700};  // moved and resized, same display
  EXPECT_EQ(pass(), std::vector<json>{geometry(42, bounds(300, 200, 1000, 700))});
  EXPECT_EQ(currentCall(), DetectedCall(42, "zoom", 7));
  EXPECT_EQ(fake_.screen.allWindowsListingCalls, 0);
}

TEST_F(PollerTest, LargerCallWindowOfAnotherAppTakesOverAndCaptureKeepsRunning) {
  followZoomWindow();
  const auto capture = heldCapture();
  onScreen->windows.push_back(
      fakes::window(77, Rect{0, 0, 1600, 1000}, "com.google.Chrome", "Meet - abc-defg-hij"));
  EXPECT_EQ(pass(), (std::vector<json>{ended(42), detected("meet", 77, 7, bounds(0, 0, 1600, 1000))}));
  EXPECT_EQ(currentCall(), DetectedCall(77, "meet", 7));
  EXPECT_EQ(heldCapture(), capture);
}

TEST_F(PollerTest, SameWindowWithNewLabelOrDisplayIsANewCall) {
  followZoomWindow();
  onScreen->windows[0].frame = Rect{2000, 20, 1280, 800};  // onto the right display
  EXPECT_EQ(pass(), (std::vector<json>{ended(42), detected("zoom", 42, 9, bounds(2000, 20, 1280, 800))}));

  onScreen->windows[0] = fakes::window(42, Rect{2000, 20, 1280, 800}, "", "Webex meeting");
  EXPECT_EQ(pass(), (std::vector<json>{ended(42), detected("webex", 42, 9, bounds(2000, 20, 1280, 800))}));
  EXPECT_NE(heldCapture(), nullptr);
}

TEST_F(PollerTest, FollowedWindowOutOfCandidatesButStillListedStaysSilent) {
  followZoomWindow();
  onScreen->windows.clear();  // minimised: gone from the on-screen listing
  allWindows = ShareableContent{{zoomWindow(42, Rect{10, 20, 1280, 800}, false)}, {}};
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(fake_.screen.allWindowsListingCalls, 2);
  EXPECT_EQ(currentCall(), DetectedCall(42, "zoom", 7));
  EXPECT_NE(heldCapture(), nullptr);

  // Restored: geometry again, not a new call.
  onScreen->windows.push_back(zoomWindow(42, Rect{10, 20, 1280, 800}));
  EXPECT_EQ(pass(), std::vector<json>{geometry(42, bounds(10, 20, 1280, 800))});
}

TEST_F(PollerTest, FollowedWindowGoneEndsCallAndReleasesCapture) {
  followZoomWindow();
  onScreen->windows.clear();
  allWindows = ShareableContent{{zoomWindow(5, Rect{0, 0, 300, 300}, false)}, {}};
  EXPECT_EQ(pass(), std::vector<json>{ended(42)});
  EXPECT_FALSE(currentCall().has_value());
  EXPECT_EQ(heldCapture(), nullptr);
  EXPECT_TRUE(pass().empty());  // idle again, nothing more to end
}

TEST_F(PollerTest, FailedAllWindowsListingEndsCallAndReleasesCapture) {
  followZoomWindow();
  onScreen->windows.clear();
  allWindows.reset();
  EXPECT_EQ(pass(), std::vector<json>{ended(42)});
  EXPECT_FALSE(currentCall().has_value());
  EXPECT_EQ(heldCapture(), nullptr);
}

TEST_F(PollerTest, FailedFirstListingChangesNothing) {
  followZoomWindow();
  onScreen.reset();
  allWindows.reset();
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(poller().pollCount(), 1);
  EXPECT_EQ(currentCall(), DetectedCall(42, "zoom", 7));
  EXPECT_NE(heldCapture(), nullptr);
  EXPECT_EQ(fake_.screen.allWindowsListingCalls, 0);
  EXPECT_EQ(diagnostics(), "");  // the diagnostic is for debug mode only
}

TEST_F(PollerDebugTest, FailedFirstListingIsSaidInDebugMode) {
  onScreen.reset();
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(diagnostics(), "pollWindows: SCShareableContent returned nil (permission?)\n");
}

struct CandidateCase {
  const char* what;
  std::vector<WindowInfo> windows;
  std::optional<uint32_t> chosen;
  const char* app;
};

TEST(Poller, CandidateRules) {
  const CandidateCase cases[] = {
      {"exactly 200 wide", {zoomWindow(1, Rect{0, 0, 200, 600})}, std::nullopt, ""},
      {"exactly 150 high", {zoomWindow(1, Rect{0, 0, 800, 150})}, std::nullopt, ""},
      {"just over both limits", {zoomWindow(1, Rect{0, 0, 200.5, 150.5})}, 1, "zoom"},
      {"negative width counts by size", {zoomWindow(1, Rect{900, 0, -800, 600})}, 1, "zoom"},
      {"not on screen", {zoomWindow(1, Rect{0, 0, 800, 600}, false)}, std::nullopt, ""},
      {"not a call app", {fakes::window(1, Rect{0, 0, 800, 600}, "org.gnome.gedit", "notes")},
       std::nullopt, ""},
      {"no owning app, title decides",
       {fakes::window(1, Rect{0, 0, 800, 600}, "", "Zoom Meeting")}, 1, "zoom"},
      {"largest wins over the earlier one",
       {zoomWindow(1, Rect{0, 0, 800, 600}),
        fakes::window(2, Rect{0, 0, 1200, 800}, "com.google.Chrome", "Meet - abc")},
       2, "meet"},
      {"equal area: the earlier one",
       {zoomWindow(1, Rect{0, 0, 800, 600}), zoomWindow(2, Rect{50, 50, 600, 800})}, 1, "zoom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto events = firstPassEvents(ShareableContent{c.windows, {kLeft}});
    if (!c.chosen) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["windowId"], *c.chosen);
    EXPECT_EQ(events[0]["app"], c.app);
  }
}

TEST(Poller, DisplayIsTheFirstIntersectingOneOrZero) {
  const struct {
    const char* what;
    Rect frame;
    std::vector<DisplayInfo> displays;
    uint32_t display;
  } cases[] = {
      {"inside the right one", Rect{2000, 10, 800, 600}, {kLeft, kRight}, 9},
      {"spanning both: the first listed", Rect{1800, 10, 800, 600}, {kRight, kLeft}, 9},
      {"outside every display", Rect{5000, 5000, 800, 600}, {kLeft, kRight}, 0},
      {"no displays listed", Rect{0, 0, 800, 600}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto events = firstPassEvents(ShareableContent{{zoomWindow(3, c.frame)}, c.displays});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["displayId"], c.display);
  }
}

TEST_F(PollerDebugTest, DebugDumpOnPassesOneSixElevenCountingSuccessfulListingsOnly) {
  const WindowInfo notes = fakes::window(8, Rect{0, 0, 640, 480}, "org.gnome.gedit", "notes");
  const std::string dump =
      "no-candidate; on-screen windows (1):\n  [org.gnome.gedit] bundle=org.gnome.gedit "
      "title=notes size=640x480\n";
  const std::string failed = "pollWindows: SCShareableContent returned nil (permission?)\n";
  // Listing outcome per pass (true: succeeds) and the diagnostics expected from that pass.
  const std::vector<std::pair<bool, std::string>> passes = {
      {false, failed}, {true, dump}, {true, ""}, {false, failed}, {true, ""}, {true, ""},
      {true, ""},      {true, dump}, {true, ""}, {true, ""},      {true, ""}, {true, ""},
      {true, dump},
  };
  for (size_t i = 0; i < passes.size(); ++i) {
    SCOPED_TRACE("pass " + std::to_string(i));
    onScreen = passes[i].first ? std::optional(ShareableContent{{notes}, {kLeft}}) : std::nullopt;
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(diagnostics(), passes[i].second);
  }
  EXPECT_EQ(poller().pollCount(), 11);
}

// The poll loop writes the followed call while another thread reads it (as OCR requests do); run
// under ThreadSanitizer this shows every access goes through the call state's lock.
TEST_F(PollerTest, FollowedCallIsReadSafelyFromAnotherThread) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      if (const auto call = currentCall()) {
        EXPECT_EQ(call->app, "zoom");
      }
    }
  });
  const ShareableContent withCall{{zoomWindow(42, Rect{10, 20, 1280, 800})}, {kLeft}};
  for (int i = 0; i < 200; ++i) {
    onScreen = i % 2 ? ShareableContent{} : withCall;
    pass();
  }
  done = true;
  reader.join();
  EXPECT_FALSE(currentCall().has_value());  // the last pass found the window gone
}

// The host may start a capture while a pass checks whether the followed window still exists. The
// call that ends takes only its own capture with it: the newer one is the host's and stays held.
TEST_F(PollerTest, CaptureStartedWhileTheCallEndsIsNotStoppedWithIt) {
  followZoomWindow();
  const auto callsCapture = heldCapture();
  onScreen->windows.clear();
  fake_.screen.onShareableContent = [this](bool onScreenOnly) {
    if (!onScreenOnly) startCapture(7);  // arrives while the full listing is being taken
    return PlatformResult<ShareableContent>::success(*onScreen);
  };
  const json notFound = {{"event", "error"}, {"msg", "capture: window 7 not found"}};
  EXPECT_EQ(pass(), (std::vector<json>{notFound, ended(42)}));
  EXPECT_FALSE(currentCall().has_value());
  const auto held = heldCapture();
  EXPECT_NE(held, nullptr);
  EXPECT_NE(held, callsCapture);
}

}  // namespace

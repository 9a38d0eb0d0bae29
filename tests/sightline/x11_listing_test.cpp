// The X11 listing adapter against a private Xvfb, with windows of the test_window program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "sightline/platform/x11/x11_screen_capture.hpp"
#include "support/forged_window_manager.hpp"
#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"

namespace {

using sightline::Rect;
using sightline::ShareableContent;
using sightline::WindowInfo;
using testsupport::bogusWindowIds;
using testsupport::ForgedWindowManager;
using testsupport::TestWindow;
using testsupport::windowOptions;
using testsupport::XvfbServer;

const WindowInfo* find(const ShareableContent& content, uint32_t id) {
  for (const auto& w : content.windows) {
    if (w.windowID == id) return &w;
  }
  return nullptr;
}

std::vector<uint32_t> ids(const ShareableContent& content) {
  std::vector<uint32_t> result;
  for (const auto& w : content.windows) result.push_back(w.windowID);
  return result;
}

class X11ListingTest : public ::testing::TestWithParam<bool> {
 protected:
  X11ListingTest() : server_(XvfbServer::Options{1920, 1080, GetParam()}) {}

  ShareableContent list(bool onScreenOnly = true) {
    auto content = capture_.shareableContent(onScreenOnly);
    EXPECT_TRUE(content.ok()) << content.error();
    return content.ok() ? content.value() : ShareableContent{};
  }

  // Lists until the predicate holds: a window manager applies requests asynchronously.
  template <class Predicate>
  ShareableContent listUntil(Predicate holds, bool onScreenOnly = true) {
    ShareableContent content;
    for (int i = 0; i < 100; ++i) {
      content = list(onScreenOnly);
      if (holds(content)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return content;
  }

  int xrandr(const std::string& arguments) {
    return testsupport::runWithDisplay(server_.display(), "xrandr " + arguments + " 2>/dev/null");
  }

  XvfbServer server_;
  sightline::X11ScreenCapture capture_{server_.display()};
};

TEST_P(X11ListingTest, ReportsClientWindowsFrontToBackWithTheirProperties) {
  TestWindow zoom(server_.display(),
                  windowOptions("zoom", "Zoom Meeting", "800x600", "10,20"));
  TestWindow notes(server_.display(), {"--class", "Gedit", "--no-title", "--size", "400x300",
                                       "--position", "300,300", "--undecorated"});

  auto content = listUntil([&](const ShareableContent& c) { return c.windows.size() >= 2; });
  EXPECT_EQ(ids(content), (std::vector<uint32_t>{notes.id(), zoom.id()}));
  const WindowInfo* w = find(content, zoom.id());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isOnScreen);
  EXPECT_EQ(w->frame.x, 10);
  EXPECT_EQ(w->frame.y, 20);
  EXPECT_EQ(w->frame.width, 800);
  EXPECT_EQ(w->frame.height, 600);
  EXPECT_EQ(w->title, "Zoom Meeting");
  ASSERT_TRUE(w->owningApplication.has_value());
  EXPECT_EQ(w->owningApplication->bundleIdentifier, "zoom");
  EXPECT_EQ(w->owningApplication->applicationName, "zoom");
  EXPECT_EQ(find(content, notes.id())->title, std::nullopt);

  zoom.command("raise");
  content = listUntil([&](const ShareableContent& c) {
    return !c.windows.empty() && c.windows[0].windowID == zoom.id();
  });
  EXPECT_EQ(ids(content), (std::vector<uint32_t>{zoom.id(), notes.id()}));

  zoom.command("move 500 400");
  content = listUntil([&](const ShareableContent& c) {
    const WindowInfo* moved = find(c, zoom.id());
    return moved && moved->frame.x == 500;
  });
  EXPECT_EQ(find(content, zoom.id())->frame.y, 400);

  // Without _NET_WM_NAME the title comes from WM_NAME.
  ASSERT_EQ(testsupport::runWithDisplay(
                server_.display(),
                "xprop -id " + std::to_string(zoom.id()) +
                    " -remove _NET_WM_NAME -f WM_NAME 8s -set WM_NAME 'Plain title'"),
            0);
  EXPECT_EQ(find(list(), zoom.id())->title, "Plain title");
}

// Titles that only legacy clients set: WM_NAME as COMPOUND_TEXT, written by Xlib (through xprop)
// the way xterm and other Xlib clients write theirs.
TEST_P(X11ListingTest, CompoundTextTitlesAreDecoded) {
  TestWindow window(server_.display(), windowOptions("XTerm", "x", "400x300", "0,0"));
  ASSERT_EQ(testsupport::runWithDisplay(
                server_.display(), "xprop -id " + std::to_string(window.id()) + " -remove _NET_WM_NAME"),
            0);
  for (const std::string title : {"会議 テスト", "회의 and 日本語", "会议 中文", "Привет мир",
                                  "Ελληνικά", "שלום", "ｶﾀｶﾅ", "Zoom – Café"}) {
    ASSERT_EQ(testsupport::runWithDisplay(server_.display(),
                                          "LC_ALL=C.UTF-8 xprop -id " + std::to_string(window.id()) +
                                              " -f WM_NAME 8t -set WM_NAME '" + title + "'"),
              0);
    const auto content = list();
    const WindowInfo* listed = find(content, window.id());
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->title, title);
  }
}

TEST_P(X11ListingTest, MinimisedAndUnmappedWindowsAreOnlyInTheAllWindowsListing) {
  TestWindow minimised(server_.display(), windowOptions("zoom", "a", "400x300", "0,0"));
  TestWindow unmapped(server_.display(), windowOptions("zoom", "b", "400x300", "500,0"));
  TestWindow closed(server_.display(), windowOptions("zoom", "c", "400x300", "1000,0"));
  minimised.command("minimise");
  unmapped.command("unmap");
  closed.close();

  const auto onScreen =
      listUntil([&](const ShareableContent& c) { return c.windows.empty(); });
  EXPECT_TRUE(onScreen.windows.empty());

  const auto all = listUntil([&](const ShareableContent& c) {
    return find(c, minimised.id()) && find(c, unmapped.id());
  }, /*onScreenOnly=*/false);
  ASSERT_NE(find(all, minimised.id()), nullptr);
  EXPECT_FALSE(find(all, minimised.id())->isOnScreen);
  ASSERT_NE(find(all, unmapped.id()), nullptr);
  EXPECT_FALSE(find(all, unmapped.id())->isOnScreen);
  EXPECT_EQ(find(all, closed.id()), nullptr);

  minimised.command("map");
  const auto restored = listUntil(
      [&](const ShareableContent& c) { return find(c, minimised.id()) != nullptr; });
  ASSERT_NE(find(restored, minimised.id()), nullptr);
  EXPECT_TRUE(find(restored, minimised.id())->isOnScreen);
}

TEST_P(X11ListingTest, WindowWithoutClassHasNoApplicationAndIsUnseenWithoutAManager) {
  TestWindow unnamed(server_.display(), {"--no-class", "--title", "no class", "--undecorated"});
  TestWindow named(server_.display(), windowOptions("zoom", "named", "400x300", "500,0"));
  const auto content = listUntil([&](const ShareableContent& c) { return c.windows.size() >= 1; });
  ASSERT_NE(find(content, named.id()), nullptr);
  const WindowInfo* w = find(content, unnamed.id());
  if (GetParam()) {
    // A window manager manages it, so it is a client window, but no application owns it.
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->owningApplication.has_value());
  } else {
    EXPECT_EQ(w, nullptr);
  }
}

TEST_P(X11ListingTest, DisplaysAreRandrMonitorsWithStableIds) {
  auto displays = list().displays;
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_NE(displays[0].displayID, 0u);
  EXPECT_EQ(displays[0].frame.width, 1920);
  EXPECT_EQ(displays[0].frame.height, 1080);

  // Two monitors side by side; the output's own monitor goes to the left one.
  ASSERT_EQ(xrandr("--setmonitor left 800/200x600/150+0+0 screen"), 0);
  ASSERT_EQ(xrandr("--setmonitor right 800/200x600/150+800+0 none"), 0);
  displays = list().displays;
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].frame.x, 0);
  EXPECT_EQ(displays[1].frame.x, 800);
  EXPECT_EQ(displays[1].frame.width, 800);
  EXPECT_EQ(displays[1].frame.height, 600);
  EXPECT_NE(displays[0].displayID, displays[1].displayID);
  EXPECT_NE(displays[1].displayID, 0u);
  const uint32_t right = displays[1].displayID;

  ASSERT_EQ(xrandr("--delmonitor left"), 0);
  displays = list().displays;
  const auto stillThere = std::find_if(displays.begin(), displays.end(),
                                       [](const auto& d) { return d.frame.x == 800; });
  ASSERT_NE(stillThere, displays.end());
  EXPECT_EQ(stillThere->displayID, right);
}

TEST_P(X11ListingTest, LostServerFailsTheListingAndANewOneIsReachedAgain) {
  TestWindow before(server_.display(), windowOptions("zoom", "a", "400x300", "0,0"));
  listUntil([&](const ShareableContent& c) { return !c.windows.empty(); });

  server_.kill();
  EXPECT_FALSE(capture_.shareableContent(true).ok());
  EXPECT_FALSE(capture_.shareableContent(true).ok());

  server_.restart();
  TestWindow after(server_.display(), windowOptions("teams-for-linux", "b", "400x300", "0,0"));
  const auto content =
      listUntil([&](const ShareableContent& c) { return find(c, after.id()) != nullptr; });
  ASSERT_NE(find(content, after.id()), nullptr);
  EXPECT_EQ(find(content, after.id())->owningApplication->bundleIdentifier, "teams-for-linux");
}

TEST_P(X11ListingTest, ServerThatStopsAnsweringFailsTheListingInsteadOfHanging) {
  TestWindow window(server_.display(), windowOptions("zoom", "a", "400x300", "0,0"));
  listUntil([&](const ShareableContent& c) { return !c.windows.empty(); });

  ::kill(server_.serverPid(), SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  const auto stalled = capture_.shareableContent(true);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(server_.serverPid(), SIGCONT);
  EXPECT_FALSE(stalled.ok());
  EXPECT_LT(waited, std::chrono::seconds(5));

  // The connection is made anew and works.
  const auto content = listUntil([&](const ShareableContent& c) { return !c.windows.empty(); });
  EXPECT_NE(find(content, window.id()), nullptr);
}

// Listings from several threads at once (the poll loop, capture starts, OCR requests) while
// windows are destroyed under them: every listing succeeds and lists no destroyed window.
TEST_P(X11ListingTest, ConcurrentListingsWhileWindowsComeAndGo) {
  TestWindow staying(server_.display(), windowOptions("zoom", "stays", "400x300", "0,0"));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  const auto lister = [&] {
    while (!done) {
      const auto content = capture_.shareableContent(false);
      if (!content.ok() || !find(content.value(), staying.id())) ++failures;
    }
  };
  std::thread first(lister);
  std::thread second(lister);
  std::vector<uint32_t> closed;
  for (int i = 0; i < 8; ++i) {
    TestWindow passing(server_.display(), windowOptions("Gedit", "passing", "300x200", "500,0"));
    passing.close();
    closed.push_back(passing.id());
  }
  done = true;
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  const auto content = list(false);
  for (uint32_t id : closed) EXPECT_EQ(find(content, id), nullptr);
}

// Any client can claim to be the window manager. A claim that no window manager backs, or a
// client list that names windows which do not exist, must not hide the real windows.
TEST_P(X11ListingTest, ForgedWindowManagerClaimsDoNotHideTheRealWindows) {
  TestWindow zoom(server_.display(), windowOptions("zoom", "Zoom Meeting", "800x600", "10,20"));
  TestWindow notes(server_.display(), windowOptions("Gedit", "notes", "400x300", "900,0"));
  const std::vector<uint32_t> real = {notes.id(), zoom.id()};
  listUntil([&](const ShareableContent& c) { return ids(c) == real; });

  ForgedWindowManager forger(server_.display());
  forger.claimToManage();
  struct Claim {
    const char* what;
    std::vector<uint32_t> clients;
  };
  std::vector<uint32_t> mixed = bogusWindowIds(50);
  mixed.insert(mixed.begin() + 25, {zoom.id(), notes.id()});
  const Claim claims[] = {
      {"no client list", {}},
      {"65536 windows that do not exist", bogusWindowIds(65536)},
      {"the real windows among ones that do not exist", mixed},
  };
  for (const Claim& claim : claims) {
    SCOPED_TRACE(claim.what);
    forger.claimClients(claim.clients);
    EXPECT_EQ(ids(list()), real);
    const auto all = list(false);
    EXPECT_NE(find(all, zoom.id()), nullptr);
    EXPECT_NE(find(all, notes.id()), nullptr);
    EXPECT_EQ(find(all, 0x7e000000u), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, X11ListingTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "Openbox" : "NoWindowManager";
                         });

// Window-manager failure modes, with openbox only.
class X11ManagerTest : public ::testing::Test {
 protected:
  X11ManagerTest() : server_(XvfbServer::Options{1920, 1080, true}) {}
  ShareableContent list(bool onScreenOnly = true) {
    auto content = capture_.shareableContent(onScreenOnly);
    EXPECT_TRUE(content.ok()) << content.error();
    return content.ok() ? content.value() : ShareableContent{};
  }
  XvfbServer server_;
  sightline::X11ScreenCapture capture_{server_.display()};
};

// A manager without EWMH: the client windows are found below the manager's frames by WM_STATE.
TEST_F(X11ManagerTest, ManagerWithoutEwmhListsClientsNotFrames) {
  TestWindow first(server_.display(), {"--class", "zoom", "--title", "one"});
  TestWindow second(server_.display(), {"--class", "Gedit", "--title", "two"});
  first.command("raise");
  ASSERT_EQ(testsupport::runWithDisplay(server_.display(),
                                        "xprop -root -remove _NET_SUPPORTING_WM_CHECK"),
            0);
  EXPECT_EQ(ids(list()), (std::vector<uint32_t>{first.id(), second.id()}));

  second.command("minimise");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ids(list()), (std::vector<uint32_t>{first.id()}));
  const auto all = list(false);
  ASSERT_NE(find(all, second.id()), nullptr);
  EXPECT_FALSE(find(all, second.id())->isOnScreen);
}

// The root properties of a manager that has exited must not bring back closed windows.
TEST_F(X11ManagerTest, ExitedManagerLeavesNoGhostWindows) {
  TestWindow staying(server_.display(), windowOptions("zoom", "stays", "400x300", "0,0"));
  TestWindow leaving(server_.display(), windowOptions("Gedit", "leaves", "400x300", "500,0"));
  ASSERT_EQ(list().windows.size(), 2u);

  server_.killWindowManager();
  leaving.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(testsupport::runWithDisplay(server_.display(),
                                        "xprop -root _NET_CLIENT_LIST | grep -q 'window id'"),
            0)
      << "the exited manager's client list should still be on the root for this test";
  EXPECT_EQ(ids(list()), (std::vector<uint32_t>{staying.id()}));
  EXPECT_EQ(ids(list(false)), (std::vector<uint32_t>{staying.id()}));
}

}  // namespace

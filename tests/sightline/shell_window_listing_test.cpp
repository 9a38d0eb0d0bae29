// The GNOME adapter's reading of its Shell extension's listing, without a shell: what the JSON
// turns into, which numbers windows get, and which part of a cast is the window's frame.
#include "sightline/platform/gnome/shell_window_listing.hpp"

#include <gtest/gtest.h>

#include "sightline/platform/desktop_session.hpp"
#include "sightline/platform/gnome/gnome_window_stream.hpp"

namespace {

using namespace sightline;

// A listing as the extension writes it: Chromium on Wayland with a drawn shadow, an XWayland
// xterm, and a minimised editor with an empty GTK id.
constexpr const char* kListing = R"({"version":1,
  "monitors":[{"index":0,"x":0,"y":0,"width":1280,"height":800},
              {"index":1,"x":1280,"y":0,"width":1920,"height":1080,"connector":"HDMI-1"}],
  "windows":[
   {"id":4294967306,"title":"Meet - abc-defg-hij - Chromium","wmClass":"chromium",
    "gtkApplicationId":null,"sandboxedAppId":null,"appName":"Chromium","pid":812,
    "clientType":"wayland","onScreen":true,"monitor":0,
    "frame":{"x":100,"y":50,"width":1000,"height":700},
    "buffer":{"x":78,"y":28,"width":1044,"height":744}},
   {"id":7,"title":"xterm","wmClass":"XTerm","gtkApplicationId":null,
    "sandboxedAppId":"org.example.Term","appName":null,"pid":0,"clientType":"x11",
    "onScreen":true,"monitor":0,"frame":{"x":0,"y":0,"width":484,"height":316},
    "buffer":{"x":0,"y":0,"width":484,"height":316}},
   {"id":9,"title":null,"wmClass":null,"gtkApplicationId":"","sandboxedAppId":null,
    "appName":null,"pid":0,"clientType":"wayland","onScreen":false,"monitor":-1,
    "frame":{"x":10,"y":10,"width":300,"height":200},
    "buffer":{"x":10,"y":10,"width":300,"height":200}}]})";

TEST(ShellWindowListing, ReadsWindowsFrontToBackWithTheirApplications) {
  const auto listing = parseShellListing(kListing);
  ASSERT_TRUE(listing);
  StableWindowIds<uint64_t> ids;
  const ShareableContent all = shareableContentOf(*listing, /*onScreenWindowsOnly=*/false, ids);
  ASSERT_EQ(all.windows.size(), 3u);

  const WindowInfo& chromium = all.windows[0];
  EXPECT_EQ(chromium.title, "Meet - abc-defg-hij - Chromium");
  EXPECT_TRUE(chromium.isOnScreen);
  EXPECT_EQ(chromium.frame.x, 100);
  EXPECT_EQ(chromium.frame.width, 1000);
  ASSERT_TRUE(chromium.owningApplication);
  EXPECT_EQ(chromium.owningApplication->bundleIdentifier, "chromium");
  EXPECT_EQ(chromium.owningApplication->applicationName, "Chromium");

  // The sandbox's app id comes before the class; with no tracked app the class names it.
  ASSERT_TRUE(all.windows[1].owningApplication);
  EXPECT_EQ(all.windows[1].owningApplication->bundleIdentifier, "org.example.Term");
  EXPECT_EQ(all.windows[1].owningApplication->applicationName, "XTerm");

  // No title, no class and an empty GTK id: no application, title absent.
  EXPECT_FALSE(all.windows[2].owningApplication);
  EXPECT_FALSE(all.windows[2].title);
  EXPECT_FALSE(all.windows[2].isOnScreen);

  // Window numbers are 32-bit, non-zero and distinct, also for 64-bit shell ids.
  EXPECT_NE(chromium.windowID, 0u);
  EXPECT_NE(chromium.windowID, all.windows[1].windowID);
  EXPECT_EQ(ids.keyOf(chromium.windowID), 4294967306u);

  ASSERT_EQ(all.displays.size(), 2u);
  EXPECT_EQ(all.displays[0].displayID, 1u);
  EXPECT_NE(all.displays[1].displayID, 0u);
  EXPECT_EQ(all.displays[1].frame.x, 1280);
}

TEST(ShellWindowListing, OnScreenListingLeavesOutMinimisedWindowsButKeepsTheirNumbers) {
  const auto listing = parseShellListing(kListing);
  ASSERT_TRUE(listing);
  StableWindowIds<uint64_t> ids;
  const ShareableContent all = shareableContentOf(*listing, false, ids);
  const ShareableContent onScreen = shareableContentOf(*listing, true, ids);
  ASSERT_EQ(onScreen.windows.size(), 2u);
  EXPECT_EQ(onScreen.windows[0].windowID, all.windows[0].windowID);
  EXPECT_EQ(ids.keyOf(all.windows[2].windowID), 9u);  // the minimised window keeps its number
}

TEST(ShellWindowListing, NumbersStayWhileListedAndAreNeverGivenAgain) {
  StableWindowIds<uint64_t> ids;
  const auto first = ids.numberListing({10, 20, 30});
  const auto second = ids.numberListing({30, 10});  // 20 closed, order changed
  EXPECT_EQ(second[0], first[2]);
  EXPECT_EQ(second[1], first[0]);
  EXPECT_FALSE(ids.keyOf(first[1]));
  const auto third = ids.numberListing({30, 10, 20});  // a window with 20's id again
  EXPECT_NE(third[2], first[1]);
  EXPECT_NE(third[2], first[0]);
  EXPECT_NE(third[2], first[2]);
}

TEST(ShellWindowListing, ConnectorNamesGiveStableDisplayNumbers) {
  const ShellMonitor hdmi{3, "HDMI-1", {}};
  const ShellMonitor sameConnectorOtherIndex{0, "HDMI-1", {}};
  const ShellMonitor edp{3, "eDP-1", {}};
  EXPECT_EQ(shellDisplayId(hdmi), shellDisplayId(sameConnectorOtherIndex));
  EXPECT_NE(shellDisplayId(hdmi), shellDisplayId(edp));
  EXPECT_EQ(shellDisplayId(ShellMonitor{3, std::nullopt, {}}), 4u);
}

TEST(ShellWindowListing, RefusesListingsThatAreNotTheExtensions) {
  const char* cases[] = {
      "",
      "[]",
      "{\"windows\":[]}",                                   // no monitors
      "{\"windows\":{},\"monitors\":[]}",                   // windows not a list
      "{\"windows\":[{\"title\":\"x\"}],\"monitors\":[]}",  // no id
      R"({"windows":[{"id":-1,"onScreen":true,"frame":{"x":0,"y":0,"width":1,"height":1},
          "buffer":{"x":0,"y":0,"width":1,"height":1}}],"monitors":[]})",  // negative id
      R"({"windows":[{"id":1,"title":5,"onScreen":true,"frame":{"x":0,"y":0,"width":1,"height":1},
          "buffer":{"x":0,"y":0,"width":1,"height":1}}],"monitors":[]})",  // title a number
      R"({"windows":[{"id":1,"onScreen":true,"frame":{"x":0,"y":0,"width":1e999,"height":1},
          "buffer":{"x":0,"y":0,"width":1,"height":1}}],"monitors":[]})",  // infinite width
      R"({"windows":[{"id":1,"onScreen":"yes","frame":{"x":0,"y":0,"width":1,"height":1},
          "buffer":{"x":0,"y":0,"width":1,"height":1}}],"monitors":[]})",
  };
  for (const char* text : cases) EXPECT_FALSE(parseShellListing(text)) << text;
  EXPECT_TRUE(parseShellListing("{\"windows\":[],\"monitors\":[]}"));
}

TEST(FrameWithinCast, CutsTheDrawnShadowAway) {
  ShellWindowPlace window;
  window.frame = Rect{100, 50, 1000, 700};
  window.buffer = Rect{78, 28, 1044, 744};
  struct Case {
    CropRect delivered;
    CropRect expected;
  };
  const Case cases[] = {
      // The buffer at the cast's origin, one pixel per unit.
      {{0, 0, 1044, 744}, {22, 22, 1000, 700}},
      // On a monitor scaled by 2.
      {{0, 0, 2088, 1488}, {44, 44, 2000, 1400}},
      // The cast marks the frame itself: kept as it is.
      {{5, 5, 1000, 700}, {5, 5, 1000, 700}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frameWithinCast(c.delivered, window), c.expected);
  }
  // A frame reported outside its buffer is clipped to what the cast holds.
  window.frame = Rect{60, 50, 2000, 700};
  const CropRect clipped = frameWithinCast({0, 0, 1044, 744}, window);
  EXPECT_EQ(clipped.x, 0);
  EXPECT_EQ(clipped.width, 1044);
}

TEST(DesktopSession, TellsGnomeAndKdeOnWaylandFromOtherSessions) {
  struct Case {
    const char* type;
    const char* waylandDisplay;
    const char* desktop;
    DesktopSession expected;
  };
  const Case cases[] = {
      {"wayland", "wayland-0", "GNOME", DesktopSession::gnomeWayland},
      {"wayland", nullptr, "ubuntu:GNOME", DesktopSession::gnomeWayland},
      {nullptr, "wayland-0", "gnome", DesktopSession::gnomeWayland},
      {"x11", "wayland-0", "GNOME", DesktopSession::x11},
      {nullptr, nullptr, "GNOME", DesktopSession::x11},
      {"wayland", "wayland-0", "KDE", DesktopSession::kdeWayland},
      {"wayland", nullptr, "plasma:kde", DesktopSession::kdeWayland},
      {"x11", "wayland-0", "KDE", DesktopSession::x11},
      {"wayland", "wayland-0", "KDEConnect", DesktopSession::otherWayland},
      {"wayland", "wayland-0", "GNOME-Flashback", DesktopSession::otherWayland},
      {"wayland", "wayland-0", nullptr, DesktopSession::otherWayland},
      {"tty", "", "GNOME", DesktopSession::x11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktopSessionOf(c.type, c.waylandDisplay, c.desktop), c.expected)
        << (c.type ? c.type : "-") << " " << (c.desktop ? c.desktop : "-");
  }
}

}  // namespace

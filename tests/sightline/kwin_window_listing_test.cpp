// The KDE adapter's reading of its KWin script's listing, without KWin: what the JSON turns into,
// which app ids and numbers windows and outputs get, and which listings are refused.
#include "sightline/platform/kde/kwin_window_listing.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sightline;

// A listing as the script writes it on KWin 6: a native Wayland terminal, an XWayland xterm
// (class only, lower-cased by KWin) that is minimised, and a window KWin knows no process or
// class of.
constexpr const char* kListing = R"({"version":1,
  "outputs":[{"name":"Virtual-1","geometry":{"x":0,"y":0,"width":1280,"height":800}},
             {"name":null,"geometry":{"x":1280,"y":0,"width":1920,"height":1080}}],
  "windows":[
   {"internalId":"{03a3a56d-2f8a-46d8-a427-6b803c4ef122}","caption":"Wayland Terminal",
    "resourceClass":"org.freedesktop.weston.wayland-terminal",
    "desktopFileName":"org.freedesktop.weston.wayland-terminal","pid":21458,"onScreen":true,
    "frame":{"x":269,"y":186,"width":742,"height":427.5}},
   {"internalId":"{e2b2ad76-a146-4750-8094-4daf2e06d743}","caption":"xterm",
    "resourceClass":"xterm","desktopFileName":null,"pid":31540,"onScreen":false,
    "frame":{"x":-20,"y":30,"width":484,"height":316}},
   {"internalId":"{5f0e}","caption":null,"resourceClass":"","desktopFileName":"",
    "pid":0,"onScreen":true,"frame":{"x":0,"y":0,"width":10,"height":10}}]})";

TEST(KWinWindowListing, ReadsWindowsFrontToBackWithTheirApplications) {
  const auto listing = parseKWinListing(kListing);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->windows.size(), 3u);
  EXPECT_EQ(listing->windows[0].pid, 21458);
  EXPECT_EQ(listing->windows[1].internalId, "{e2b2ad76-a146-4750-8094-4daf2e06d743}");

  StableWindowIds<std::string> ids;
  const ShareableContent all = shareableContentOf(*listing, /*onScreenWindowsOnly=*/false, ids);
  ASSERT_EQ(all.windows.size(), 3u);

  const WindowInfo& terminal = all.windows[0];
  EXPECT_EQ(terminal.title, "Wayland Terminal");
  EXPECT_TRUE(terminal.isOnScreen);
  EXPECT_EQ(terminal.frame.x, 269);
  EXPECT_EQ(terminal.frame.height, 427.5);
  ASSERT_TRUE(terminal.owningApplication);
  EXPECT_EQ(terminal.owningApplication->bundleIdentifier,
            "org.freedesktop.weston.wayland-terminal");

  // No desktop file: the class is the app id and the name.
  const WindowInfo& xterm = all.windows[1];
  ASSERT_TRUE(xterm.owningApplication);
  EXPECT_EQ(xterm.owningApplication->bundleIdentifier, "xterm");
  EXPECT_EQ(xterm.owningApplication->applicationName, "xterm");
  EXPECT_FALSE(xterm.isOnScreen);
  EXPECT_EQ(xterm.frame.x, -20);

  // Empty texts count as none: no application, no title.
  EXPECT_FALSE(all.windows[2].owningApplication);
  EXPECT_FALSE(all.windows[2].title);

  EXPECT_NE(terminal.windowID, 0u);
  EXPECT_NE(terminal.windowID, xterm.windowID);
  EXPECT_EQ(ids.keyOf(xterm.windowID), "{e2b2ad76-a146-4750-8094-4daf2e06d743}");

  ASSERT_EQ(all.displays.size(), 2u);
  EXPECT_EQ(all.displays[0].displayID, kwinDisplayId(listing->outputs[0], 0));
  EXPECT_EQ(all.displays[1].displayID, 2u);  // no name: index + 1
  EXPECT_EQ(all.displays[1].frame.x, 1280);
}

TEST(KWinWindowListing, DesktopFileNameComesBeforeTheClass) {
  KWinWindow window;
  window.resourceClass = "chromium";
  EXPECT_EQ(kwinAppId(window), "chromium");
  window.desktopFileName = "org.chromium.Chromium";
  EXPECT_EQ(kwinAppId(window), "org.chromium.Chromium");
  window.resourceClass.reset();
  EXPECT_EQ(kwinAppId(window), "org.chromium.Chromium");
}

TEST(KWinWindowListing, OnScreenListingKeepsNumbersOfWindowsLeftOut) {
  const auto listing = parseKWinListing(kListing);
  ASSERT_TRUE(listing);
  StableWindowIds<std::string> ids;
  const ShareableContent all = shareableContentOf(*listing, false, ids);
  const ShareableContent onScreen = shareableContentOf(*listing, true, ids);
  ASSERT_EQ(onScreen.windows.size(), 2u);
  EXPECT_EQ(onScreen.windows[0].windowID, all.windows[0].windowID);
  EXPECT_EQ(onScreen.windows[1].windowID, all.windows[2].windowID);
  EXPECT_TRUE(ids.keyOf(all.windows[1].windowID));  // the minimised xterm keeps its number
}

TEST(KWinWindowListing, OutputNamesGiveStableNonZeroDisplayNumbers) {
  const KWinOutput hdmi{"HDMI-A-1", {}};
  const KWinOutput virtualOutput{"Virtual-1", {}};
  EXPECT_EQ(kwinDisplayId(hdmi, 0), kwinDisplayId(hdmi, 3));
  EXPECT_NE(kwinDisplayId(hdmi, 0), kwinDisplayId(virtualOutput, 0));
  EXPECT_NE(kwinDisplayId(hdmi, 0), 0u);
  EXPECT_EQ(kwinDisplayId(KWinOutput{std::nullopt, {}}, 0), 1u);
  EXPECT_EQ(kwinDisplayId(KWinOutput{std::nullopt, {}}, 4), 5u);
}

TEST(KWinWindowListing, RefusesListingsThatAreNotTheScripts) {
  // One window as the script writes it, with `member` put in place of its field.
  const auto withWindow = [](const std::string& member) {
    return R"({"outputs":[],"windows":[{"internalId":"{1}","caption":null,"resourceClass":null,
      "desktopFileName":null,"pid":1,"onScreen":true,"frame":{"x":0,"y":0,"width":1,"height":1},)" +
           member + "}]}";
  };
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"({"windows":[]})",                                // no outputs
      R"({"outputs":[],"windows":{}})",                   // windows not a list
      R"({"outputs":[{"name":"x"}],"windows":[]})",       // output without geometry
      R"({"outputs":[5],"windows":[]})",                  // output not an object
      R"({"outputs":[],"windows":[{"caption":"x"}]})",    // window without anything else
      R"({"outputs":[],"windows":["{1}"]})",              // window not an object
      withWindow(R"("internalId":"")"),                   // empty id
      withWindow(R"("internalId":7)"),                    // id a number
      withWindow(R"("caption":5)"),                       // caption a number
      withWindow(R"("resourceClass":["a"])"),             // class a list
      withWindow(R"("pid":"12")"),                        // pid a text
      withWindow(R"("pid":1.5)"),                         // pid not whole
      withWindow(R"("onScreen":"yes")"),                  // onScreen a text
      withWindow(R"("frame":{"x":0,"y":0,"width":1})"),   // frame without height
      withWindow(R"("frame":{"x":0,"y":0,"width":1e999,"height":1})"),  // infinite width
      withWindow(R"("frame":{"x":0,"y":null,"width":1,"height":1})"),   // y null
  };
  for (const std::string& text : cases) EXPECT_FALSE(parseKWinListing(text)) << text;

  // The same window with its own fields is read; a later duplicate key wins in JSON, so the
  // cases above replace the field they name.
  EXPECT_TRUE(parseKWinListing(withWindow(R"("pid":2)")));
  EXPECT_TRUE(parseKWinListing(R"({"outputs":[],"windows":[]})"));
}

TEST(KWinWindowListing, NegativeProcessIdsMeanNone) {
  const auto listing = parseKWinListing(R"({"outputs":[],"windows":[{"internalId":"{1}",
    "caption":null,"resourceClass":null,"desktopFileName":null,"pid":-1,"onScreen":false,
    "frame":{"x":0,"y":0,"width":1,"height":1}}]})");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->windows[0].pid, 0);
}

}  // namespace

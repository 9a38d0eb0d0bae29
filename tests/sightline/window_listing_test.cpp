#include "sightline/window_listing.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_screen_capture.hpp"
#include "sightline/event_channel.hpp"
#include "support/captured_output.hpp"

namespace {

using sightline::OwningApplication;
using sightline::Rect;
using sightline::WindowInfo;

TEST(DumpWindows, CountsEveryWindowButListsOnlyWideOnScreenOnes) {
  WindowInfo noApp = fakes::window(4, Rect{0, 0, 300.5, 200.49}, "", std::nullopt);
  WindowInfo nameless = fakes::window(5, Rect{0, 0, 101, 50}, "", "");
  nameless.owningApplication = OwningApplication{std::nullopt, "org.example.Nameless"};
  const std::vector<WindowInfo> windows = {
      fakes::window(1, Rect{0, 0, 1280, 800}, "zoom", "Zoom Meeting"),
      fakes::window(2, Rect{0, 0, 100, 800}, "zoom", "exactly 100 wide"),
      fakes::window(3, Rect{0, 0, 800, 600}, "zoom", "off screen", false),
      noApp,
      nameless,
      fakes::window(6, Rect{0, 0, 100.5, 20}, "Gedit", "Café – notes"),
      fakes::window(7, Rect{100, 0, -640, 480}, "Gedit", "negative width"),
  };
  testsupport::CapturedOutput output;
  sightline::EventChannel events(false, output.stdoutFd(), output.stderrFd());
  sightline::dumpWindows(windows, "--list;", events);
  EXPECT_EQ(output.stderrText(),
            "--list; on-screen windows (7):\n"
            "  [zoom] bundle=zoom title=Zoom Meeting size=1280x800\n"
            "  [?] bundle=? title=<nil> size=300x200\n"
            "  [?] bundle=org.example.Nameless title= size=101x50\n"
            "  [Gedit] bundle=Gedit title=Café – notes size=100x20\n"
            "  [Gedit] bundle=Gedit title=negative width size=640x480\n");
  EXPECT_EQ(output.stdoutText(), "");
}

TEST(DumpWindows, EmptyListGivesHeaderOnly) {
  testsupport::CapturedOutput output;
  sightline::EventChannel events(false, output.stdoutFd(), output.stderrFd());
  sightline::dumpWindows({}, "no-candidate;", events);
  EXPECT_EQ(output.stderrText(), "no-candidate; on-screen windows (0):\n");
}

}  // namespace

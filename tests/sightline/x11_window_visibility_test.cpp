#include "sightline/platform/x11/x11_window_visibility.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sightline/platform/x11/x11_capture_support.hpp"
#include "sightline/platform/x11/x11_connector.hpp"
#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"

namespace {

using testsupport::TestWindow;

// The window under test sits at 100,100 and is 300x200; a second window is placed around it.
struct Case {
  const char* name;
  std::vector<std::string> window;  // options of the window under test besides its size
  std::optional<std::vector<std::string>> other;
  std::vector<std::string> otherCommands;  // run on the other window once it exists
  bool visible;
};

std::vector<std::string> at(const char* position, std::vector<std::string> more = {}) {
  more.insert(more.begin(), {"--position", position});
  return more;
}

const Case kCases[] = {
    {"Alone", at("100,100"), std::nullopt, {}, true},
    {"CoveredInPart", at("100,100"), at("350,250", {"--size", "100x100"}), {"raise"}, false},
    {"CoveredWhole", at("100,100"), at("0,0", {"--size", "800x600"}), {"raise"}, false},
    {"BesideAnother", at("100,100"), at("500,100", {"--size", "100x100"}), {"raise"}, true},
    {"UnderAnUnmappedOne", at("100,100"), at("100,100", {"--size", "300x200"}),
     {"raise", "unmap"}, true},
    {"PartlyLeftOfTheScreen", at("-50,100"), std::nullopt, {}, false},
    {"PartlyBelowTheScreen", at("100,650"), std::nullopt, {}, false},
};

class X11WindowVisibilityTest : public ::testing::TestWithParam<bool> {};

TEST_P(X11WindowVisibilityTest, FollowsWhatCoversTheWindowAndTheScreenEdges) {
  // With a window manager, windows sit in frames, so the walk goes through a parent.
  testsupport::XvfbServer server({.width = 1024, .height = 768, .windowManager = GetParam()});
  sightline::X11Connector connector(server.display());
  auto connected = sightline::connectForCapture(connector);
  ASSERT_TRUE(connected) << connected.error();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.window;
    options.insert(options.end(), {"--size", "300x200", "--undecorated"});
    TestWindow window(server.display(), options);
    std::optional<TestWindow> other;
    if (c.other) {
      std::vector<std::string> otherOptions = *c.other;
      otherOptions.push_back("--undecorated");
      other.emplace(server.display(), otherOptions);
      for (const std::string& command : c.otherCommands) other->command(command);
    }
    // A window manager places and restacks windows in its own time: the answer may take a moment
    // to become the expected one, and a wrong one stays wrong.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool visible = !c.visible;
    while (visible != c.visible && std::chrono::steady_clock::now() < until) {
      connected.value().startDeadline(sightline::kCaptureRequestBudget);
      visible = sightline::windowFullyVisible(connected.value(), window.id());
      if (visible != c.visible) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(visible, c.visible);
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, X11WindowVisibilityTest,
                         ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "UnderOpenbox" : "WithoutWindowManager";
                         });

}  // namespace

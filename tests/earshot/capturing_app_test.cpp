#include "earshot/capturing_app.hpp"

#include "earshot_fixture.hpp"

namespace {

using earshot::CapturingApp;
using earshot_test::EarshotTest;
using fakes::FakeAudioClient;

class CapturingAppTest : public EarshotTest {};

TEST_F(CapturingAppTest, HostAndDescendantsUpToElevenGenerationsAreSkipped) {
  // Host 500; pid 500+n is n generations below it.
  processes->addChain(500, 12);
  processes->parents[500] = 400;
  useArguments({"", "500"});
  const struct {
    std::int32_t pid;
    bool reported;
  } cases[] = {{500, false}, {501, false}, {511, false}, {512, true}, {400, true}, {9999, true}};
  for (const auto& c : cases) {
    audio->clients.clear();
    addApp(c.pid, "App", "org.app");
    EXPECT_EQ(capturingApp().has_value(), c.reported) << "pid " << c.pid;
  }
}

TEST_F(CapturingAppTest, HostWalkStopsAtInitAndWithoutAHost) {
  processes->parents = {{700, 1}, {1, 0}};
  useArguments({"", "1"});
  addApp(700, "App", "org.app");
  EXPECT_TRUE(capturingApp()) << "process 1 is never the host's";
  for (const char* host : {"0", "-5", "garbage"}) {
    useArguments({"", host});
    EXPECT_FALSE(finder().isHostProcess(700)) << host;
  }
  useArguments({"", "700"});
  EXPECT_FALSE(finder().isHostProcess(-1));
  EXPECT_FALSE(finder().isHostProcess(1));
  EXPECT_TRUE(finder().isHostProcess(700));
}

std::optional<std::string> text(const char* value) {
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Texts are null for a value that is absent (an unreadable bundle id, no application, no
// result). The process has a running application when `appId` or `appName` is given.
struct ExclusionCase {
  const char* why;
  std::vector<std::string> arguments;
  std::optional<bool> running;
  std::optional<std::int32_t> pid;
  const char* bundle;  // the client's own
  const char* appId;
  const char* appName;
  const char* expectedName;
  const char* expectedBundle;
};

TEST_F(CapturingAppTest, ExclusionRules) {
  const ExclusionCase cases[] = {
      {"named app", {}, true, 10, "us.zoom.xos", nullptr, "Zoom", "Zoom", "us.zoom.xos"},
      {"not capturing", {}, false, 10, "us.zoom.xos", nullptr, "Zoom", nullptr, nullptr},
      {"unreadable running flag", {}, std::nullopt, 10, "us.zoom.xos", nullptr, "Zoom", nullptr,
       nullptr},
      {"filter on the name, any case", {"ZOOM"}, true, 10, "a.b", nullptr, "Zoom Meetings",
       nullptr, nullptr},
      {"filter on the bundle id", {"zoom"}, true, 10, "us.zoom.xos", nullptr, "Meetings", nullptr,
       nullptr},
      {"filter across the name-bundle join", {"app org"}, true, 10, "org.x", nullptr, "My App",
       nullptr, nullptr},
      {"filter that doesn't match", {"teams"}, true, 10, "us.zoom.xos", nullptr, "Zoom", "Zoom",
       "us.zoom.xos"},
      {"debug is a filter too", {"debug"}, true, 10, "org.debugger", nullptr, "Debugger", nullptr,
       nullptr},
      {"control center", {}, true, 10, "com.apple.controlcenter", nullptr, "Control Center",
       nullptr, nullptr},
      {"system service", {}, true, 10, "com.apple.replayd", nullptr, "replayd", nullptr, nullptr},
      {"system services match case-sensitively", {}, true, 10, "com.apple.REPLAYD", nullptr,
       "replayd", "replayd", "com.apple.REPLAYD"},
      {"no name and no bundle (a command-line tool)", {}, true, 10, nullptr, nullptr, nullptr,
       nullptr, nullptr},
      {"no app name falls back to the bundle", {}, true, 10, "org.rec", nullptr, nullptr,
       "org.rec", "org.rec"},
      {"fallback name is matched twice over the join", {"org.rec org.rec"}, true, 10, "org.rec",
       nullptr, nullptr, nullptr, nullptr},
      {"unreadable bundle with a name", {}, true, 10, nullptr, nullptr, "Recorder", "Recorder",
       ""},
      {"unreadable pid gives no application", {}, true, std::nullopt, "org.rec", "org.app",
       "Recorder", "org.rec", "org.rec"},
      {"empty app name is no name", {}, true, 10, nullptr, nullptr, "", nullptr, nullptr},
      {"the application's id outweighs the client's own", {}, true, 10, "org.declared",
       "chromium", "Chromium", "Chromium", "chromium"},
      {"an application with an id and no name is named by its id", {}, true, 10, nullptr,
       "org.example.Meet", "", "org.example.Meet", "org.example.Meet"},
      {"the filter sees the application's id", {"chromium"}, true, 10, "org.declared",
       "chromium", "Browser", nullptr, nullptr},
      {"system services are matched on the application's id", {}, true, 10, "org.declared",
       "com.apple.replayd", "replayd", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    useArguments(c.arguments);
    audio->clients = {FakeAudioClient{c.running, c.pid, text(c.bundle)}};
    apps->applications.clear();
    if (c.appId || c.appName) {
      apps->applications[10] = {c.appId ? c.appId : "", c.appName ? c.appName : ""};
    }
    std::optional<CapturingApp> expected;
    if (c.expectedName) expected = CapturingApp{c.expectedName, c.expectedBundle};
    EXPECT_EQ(capturingApp(), expected) << c.why;
  }
}

TEST_F(CapturingAppTest, FirstQualifyingClientInListOrderWins) {
  audio->clients = {{false, 1, "idle.app"}, {true, 2, "com.apple.coreaudiod"}};
  addApp(3, "Second", "org.second");
  addApp(4, "Third", "org.third");
  EXPECT_EQ(capturingApp(), (CapturingApp{"Second", "org.second"}));
}

TEST_F(CapturingAppTest, UnreadableListReadsNoClient) {
  addApp(3, "App", "org.app");
  audio->listFails = true;
  audio->perObjectReads = 0;
  EXPECT_EQ(capturingApp(), std::nullopt);
  EXPECT_EQ(audio->perObjectReads, 0);
}

}  // namespace

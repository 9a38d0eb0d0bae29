#include "earshot/tick.hpp"

#include <optional>
#include <sstream>

#include "earshot_fixture.hpp"

namespace {

using earshot_test::EarshotTest;
using nlohmann::json;

struct Mic {
  std::string name;
  std::string bundle;
};

// What one tick samples, and the events it must write.
struct Step {
  std::optional<Mic> mic;
  bool camera = false;
  std::vector<json> events;
};

const json inactive = {{"event", "inactive"}};
json micActive(const std::string& app, const std::string& bundle) {
  return {{"event", "active"}, {"app", app}, {"source", "mic"}, {"bundleId", bundle}};
}
const json cameraActive = {{"event", "active"}, {"app", ""}, {"source", "camera"}};

class TickTest : public EarshotTest {
 protected:
  void sample(const Step& step) {
    audio->clients.clear();
    apps->applications.clear();
    if (step.mic) addApp(1000, step.mic->name, step.mic->bundle);
    cameras->running = {step.camera};
  }

  std::vector<json> tickEvents() {
    watcher().tick();
    std::vector<json> events;
    std::istringstream lines(takeEvents());
    for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
    return events;
  }
};

TEST_F(TickTest, ReportsEachStateChangeOnce) {
  const Mic zoom{"Zoom", "us.zoom.xos"};
  const struct {
    const char* name;
    std::vector<Step> steps;
  } sequences[] = {
      {"nothing stays silent", {{{}, false, {}}, {{}, false, {}}}},
      {"mic starts, holds, stops",
       {{zoom, false, {micActive("Zoom", "us.zoom.xos")}}, {zoom, false, {}}, {{}, false, {inactive}},
        {{}, false, {}}}},
      {"camera starts, holds, stops",
       {{{}, true, {cameraActive}}, {{}, true, {}}, {{}, false, {inactive}}}},
      {"mic and camera together report the mic only",
       {{zoom, true, {micActive("Zoom", "us.zoom.xos")}}, {zoom, true, {}}}},
      {"camera starting under a reported mic is silent; mic ending leaves the camera",
       {{zoom, false, {micActive("Zoom", "us.zoom.xos")}}, {zoom, true, {}}, {{}, true, {cameraActive}},
        {{}, false, {inactive}}}},
      {"mic taking over from the camera",
       {{{}, true, {cameraActive}}, {zoom, true, {micActive("Zoom", "us.zoom.xos")}}}},
      {"one app hands over to another without inactive",
       {{zoom, false, {micActive("Zoom", "us.zoom.xos")}},
        {Mic{"Slack", "com.tinyspeck.slackmacgap"}, false,
         {micActive("Slack", "com.tinyspeck.slackmacgap")}}}},
      {"the change key is the name alone",
       {{zoom, false, {micActive("Zoom", "us.zoom.xos")}}, {Mic{"Zoom", "other.id"}, false, {}}}},
      {"an app named camera after the camera is no change",
       {{{}, true, {cameraActive}}, {Mic{"camera", "x.y"}, false, {}}}},
      {"an empty bundle id is still written",
       {{Mic{"Recorder", ""}, false, {micActive("Recorder", "")}}}},
  };
  for (const auto& sequence : sequences) {
    useArguments({});
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      sample(sequence.steps[i]);
      EXPECT_EQ(tickEvents(), sequence.steps[i].events) << sequence.name << ", tick " << i + 1;
    }
  }
}

TEST_F(TickTest, WritesFlatStringMembersWithEscapedSolidusAndRawUtf8) {
  sample({Mic{"Café/Bar", "org/café"}, false, {}});
  watcher().tick();
  EXPECT_EQ(takeEvents(),
            "{\"app\":\"Café\\/Bar\",\"bundleId\":\"org\\/café\",\"event\":\"active\","
            "\"source\":\"mic\"}\n");
  sample({{}, true, {}});
  watcher().tick();
  EXPECT_EQ(takeEvents(), "{\"app\":\"\",\"event\":\"active\",\"source\":\"camera\"}\n");
}

TEST_F(TickTest, LineThatCannotBeWrittenIsDroppedAndNotRetried) {
  // A name that is not UTF-8 can't be serialised; the state still records the change.
  sample({Mic{"Bad\xff", "b"}, false, {}});
  EXPECT_TRUE(tickEvents().empty());
  EXPECT_TRUE(watcher().lastActive());
  EXPECT_TRUE(tickEvents().empty());
  sample({{}, false, {}});
  EXPECT_EQ(tickEvents(), std::vector<json>{inactive});
}

TEST_F(TickTest, DebugModeWritesTheHeaderAndListingFirstOnEveryTick) {
  useArguments({"debug"});
  sample({Mic{"Zoom", "us.zoom.xos"}, false, {}});
  watcher().tick();
  watcher().tick();
  const std::string block =
      "--- tick: input-capturing processes ---\n  INPUT pid=1000 name=Zoom bundle=us.zoom.xos\n";
  EXPECT_EQ(takeDiagnostics(), block + block);

  sample({{}, false, {}});
  watcher().tick();
  EXPECT_EQ(takeDiagnostics(), "--- tick: input-capturing processes ---\n");
}

TEST_F(TickTest, DebugModeReadsTheAudioSystemOncePerTick) {
  useArguments({"debug"});
  sample({Mic{"Zoom", "us.zoom.xos"}, false, {}});
  audio->listReads = 0;
  watcher().tick();
  watcher().tick();
  EXPECT_EQ(audio->listReads, 2);
  EXPECT_NE(takeEvents().find("Zoom"), std::string::npos) << "the one reading decides";
}

TEST_F(TickTest, NothingOnStandardErrorOutsideDebugMode) {
  sample({Mic{"Zoom", "us.zoom.xos"}, true, {}});
  watcher().tick();
  EXPECT_EQ(takeDiagnostics(), "");
}

TEST_F(TickTest, CameraIsAskedOnEveryTickEvenWhenTheMicDecides) {
  sample({Mic{"Zoom", "us.zoom.xos"}, true, {}});
  watcher().tick();
  watcher().tick();
  EXPECT_EQ(cameras->flagsRead.size(), 2u);
}

}  // namespace

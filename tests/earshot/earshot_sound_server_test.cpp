// The built earshot program against a real, private PulseAudio server.
#include <thread>

#include <unistd.h>

#include "earshot_program.hpp"

namespace {

using namespace std::chrono_literals;
using namespace earshot_test;
using testsupport::ChildProcess;
using testsupport::PulseServer;
using testsupport::applicationRecorder;
using testsupport::RecordingOptions;
using testsupport::SoundServerKind;

class EarshotSoundServerTest : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  std::unique_ptr<ChildProcess> startEarshot(const std::vector<std::string>& arguments = {}) {
    return earshot_test::startEarshot(server, arguments);
  }

  PulseServer server{GetParam()};
};

TEST_P(EarshotSoundServerTest, ReportsCaptureHandOverAndEnd) {
  auto earshot = startEarshot();
  auto first = server.record(applicationRecorder("org.example.First", "First"));
  EXPECT_EQ(nextEvent(*earshot, withinOneTick), micActive("First", "org.example.First"));

  auto second = server.record(applicationRecorder("org.example.Second", "Second"));
  EXPECT_TRUE(earshot->readLinesFor(2500ms).empty()) << "the earlier recorder keeps the lead";

  first->kill(SIGKILL);
  EXPECT_EQ(nextEvent(*earshot, withinOneTick), micActive("Second", "org.example.Second"));
  second->kill(SIGKILL);
  EXPECT_EQ(nextEvent(*earshot, withinOneTick), inactive);
  EXPECT_TRUE(earshot->readLinesFor(2500ms).empty());
}

TEST_P(EarshotSoundServerTest, CaptureRunningAtStartIsReportedByTheFirstTick) {
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  auto earshot = startEarshot();
  EXPECT_EQ(nextEvent(*earshot, 1s), micActive("Recorder", "org.example.Rec"));
}

TEST_P(EarshotSoundServerTest, StreamsThatAreNotAnApplicationsCaptureAreIgnored) {
  std::vector<std::unique_ptr<ChildProcess>> recorders;
  for (const RecordingOptions& options : testsupport::recordersThatCaptureNoMicrophone()) {
    recorders.push_back(server.record(options));
  }
  recorders.push_back(server.record({}));
  recorders.push_back(server.record(applicationRecorder("org.example.Own", "Own Child")));
  // The last recorder is this test's own child, and this test stands as the host.
  auto earshot = startEarshot({"", std::to_string(::getpid())});
  EXPECT_TRUE(earshot->readLinesFor(4500ms).empty());
}

TEST_P(EarshotSoundServerTest, FilterHidesMatchingApplications) {
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Zoom Recorder"));
  auto earshot = startEarshot({"zoom"});
  EXPECT_TRUE(earshot->readLinesFor(4500ms).empty());
}

TEST_P(EarshotSoundServerTest, ServerKilledAndRestartedResumesReporting) {
  auto earshot = startEarshot();
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  ASSERT_EQ(nextEvent(*earshot, withinOneTick), micActive("Recorder", "org.example.Rec"));

  server.kill();
  EXPECT_EQ(nextEvent(*earshot, withinOneTick), inactive) << "no server reads as no capture";
  server.restart();
  auto again = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  EXPECT_EQ(nextEvent(*earshot, withinOneTick), micActive("Recorder", "org.example.Rec"));
  EXPECT_EQ(earshot->waitForExit(0ms), std::nullopt);
  EXPECT_EQ(earshot->stderrText(), "") << "the sound library says nothing of the lost server";
}

TEST_P(EarshotSoundServerTest, FrozenServerDoesNotStallTheTicks) {
  auto earshot = startEarshot({"debug"});
  const std::string header = "--- tick: input-capturing processes ---\n";
  auto headers = [&] { return countOf(earshot->stderrText(), header); };
  std::this_thread::sleep_for(500ms);
  server.freeze();
  const std::size_t before = headers();
  std::this_thread::sleep_for(8s);
  const std::size_t during = headers() - before;
  server.thaw();
  EXPECT_GE(during, 3u) << "ticks kept their pace";
  EXPECT_LE(during, 5u);

  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  EXPECT_EQ(nextEvent(*earshot, withinOneTick), micActive("Recorder", "org.example.Rec"));
}

INSTANTIATE_TEST_SUITE_P(SoundServers, EarshotSoundServerTest,
                         ::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                         [](const auto& info) {
                           return info.param == SoundServerKind::pulseaudio ? "PulseAudio"
                                                                            : "PipeWire";
                         });

}  // namespace

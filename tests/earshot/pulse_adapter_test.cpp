// The PulseAudio adapter and the capturing-app rules against a real, private sound server.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "earshot/arguments.hpp"
#include "earshot/capturing_app.hpp"
#include "earshot/debug_dump.hpp"
#include "earshot/event_output.hpp"
#include "earshot/globals.hpp"
#include "earshot/platform/linux/desktop_applications.hpp"
#include "earshot/platform/linux/proc_process_table.hpp"
#include "earshot/platform/pulse/pulse_audio_system.hpp"
#include "support/pulse_server.hpp"

namespace {

using namespace std::chrono_literals;
using earshot::CapturingApp;
using testsupport::PulseServer;
using testsupport::applicationRecorder;
using testsupport::RecordingOptions;
using testsupport::SoundServerKind;

class PulseAdapterTest : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  PulseAdapterTest() {
    auto pulse = std::make_unique<earshot::pulse::PulseAudioSystem>(
        earshot::pulse::PulseSettings{.server = server.address()});
    pulse_ = pulse.get();
    earshot::audioSystem = std::move(pulse);
    earshot::processTable = std::make_unique<earshot::linux_platform::ProcProcessTable>();
    earshot::runningApplications =
        std::make_unique<earshot::linux_platform::DesktopApplications>(
            earshot::linux_platform::DesktopSettings{
                .procRoot = "/proc",
                .dataDirs = {},
                .fallbackName = [this](std::int32_t pid) {
                  return pulse_->streamApplicationName(pid);
                }});
    earshot::applyArguments({});
  }
  ~PulseAdapterTest() override {
    earshot::audioSystem.reset();
    earshot::processTable.reset();
    earshot::runningApplications.reset();
  }

  PulseServer server{GetParam()};
  earshot::pulse::PulseAudioSystem* pulse_;
};

TEST_P(PulseAdapterTest, NamesARecorderThatHasAnAppIdentity) {
  EXPECT_EQ(earshot::capturingApp(), std::nullopt);
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  EXPECT_EQ(earshot::capturingApp(), (CapturingApp{"Recorder", "org.example.Rec"}));
  const auto objects = earshot::processObjects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(earshot::pid(objects[0]), recorder->pid());
}

TEST_P(PulseAdapterTest, CorkedMonitorLevelMeterAndPlainRecordersAreNotReported) {
  std::vector<std::unique_ptr<testsupport::ChildProcess>> recorders;
  for (const RecordingOptions& options : testsupport::recordersThatCaptureNoMicrophone()) {
    recorders.push_back(server.record(options));
  }
  auto plainRecorder = server.record({});
  ASSERT_EQ(earshot::processObjects().size(), 4u);
  EXPECT_EQ(earshot::capturingApp(), std::nullopt);

  // The listing shows only the plain recorder: it captures, but has no app identity.
  std::FILE* diagnostics = std::tmpfile();
  earshot::setOutputStreams(stdout, diagnostics);
  earshot::debugDump();
  earshot::setOutputStreams(stdout, stderr);
  std::rewind(diagnostics);
  char line[256] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, diagnostics));
  EXPECT_EQ(std::string(line), "  INPUT pid=" + std::to_string(plainRecorder->pid()) +
                                   " name=(no-nsapp) bundle=\n");
  EXPECT_FALSE(std::fgets(line, sizeof line, diagnostics));
  std::fclose(diagnostics);
}

TEST_P(PulseAdapterTest, HostChildrenAndFilterMatchesAreSkipped) {
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  earshot::applyArguments({"", std::to_string(::getpid())});
  EXPECT_EQ(earshot::capturingApp(), std::nullopt) << "a child of the host";
  earshot::applyArguments({"RECORDER"});
  EXPECT_EQ(earshot::capturingApp(), std::nullopt) << "matched by the filter";
}

TEST_P(PulseAdapterTest, DeclaredPidOfNoLocalProcessIsNotTrusted) {
  RecordingOptions liar = applicationRecorder("org.example.Liar", "Liar");
  liar.properties["application.process.id"] = "2147483600";
  auto recorder = server.record(liar);
  const auto objects = earshot::processObjects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(earshot::pid(objects[0]), -1);
}

TEST_P(PulseAdapterTest, FrozenServerCostsNoMoreThanTheDeadline) {
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  ASSERT_TRUE(earshot::capturingApp());
  server.freeze();
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(earshot::audioSystem->processObjects(), std::nullopt);
    // The deadline is 500 ms; the margin covers a loaded machine, not a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "read " << i;
  }
  server.thaw();
  EXPECT_EQ(earshot::capturingApp(), (CapturingApp{"Recorder", "org.example.Rec"}));
}

TEST_P(PulseAdapterTest, ReconnectsAfterTheServerComesBack) {
  ASSERT_TRUE(earshot::audioSystem->processObjects());
  server.kill();
  EXPECT_EQ(earshot::audioSystem->processObjects(), std::nullopt);
  server.restart();
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  EXPECT_EQ(earshot::capturingApp(), (CapturingApp{"Recorder", "org.example.Rec"}));
}

INSTANTIATE_TEST_SUITE_P(SoundServers, PulseAdapterTest,
                         ::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                         [](const auto& info) {
                           return info.param == SoundServerKind::pulseaudio ? "PulseAudio"
                                                                            : "PipeWire";
                         });

}  // namespace

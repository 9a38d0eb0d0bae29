// The PulseAudio adapter and the capturing-app rules against a real, private sound server.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "earshot/arguments.hpp"
#include "earshot/capturing_app.hpp"
#include "earshot/debug_dump.hpp"
#include "earshot/event_output.hpp"
#include "earshot/platform/linux/desktop_applications.hpp"
#include "earshot/platform/linux/proc_process_table.hpp"
#include "earshot/platform/pulse/pulse_audio_system.hpp"
#include "fakes/fake_camera_devices.hpp"
#include "support/captured_output.hpp"
#include "support/pulse_server.hpp"

namespace {

using namespace std::chrono_literals;
using earshot::CapturingApp;
using testsupport::PulseServer;
using testsupport::applicationRecorder;
using testsupport::RecordingOptions;
using testsupport::SoundServerKind;

// The capturing app of one fresh reading, as a tick finds it.
std::optional<CapturingApp> capturingApp(earshot::CapturingApps apps) {
  return apps.capturingApp(apps.processObjects());
}

class PulseAdapterTest : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  // The capturing-app rules as earshot started with these arguments applies them.
  earshot::CapturingApps finder(const std::vector<std::string>& arguments = {}) {
    return earshot::CapturingApps(earshot::parseArguments(arguments),
                                  {pulse, processes, applications, cameras});
  }

  PulseServer server{GetParam()};
  earshot::pulse::PulseAudioSystem pulse{earshot::pulse::PulseSettings{.server = server.address()}};
  earshot::linux_platform::ProcProcessTable processes;
  earshot::linux_platform::DesktopApplications applications{
      earshot::linux_platform::DesktopSettings{
          .procRoot = "/proc",
          .directories = {},
          .declaredApplication = [this](std::int32_t pid)
              -> std::optional<earshot::linux_platform::DeclaredApplication> {
            auto stream = pulse.streamApplication(pid);
            if (!stream) return std::nullopt;
            return earshot::linux_platform::DeclaredApplication{stream->appId, stream->name};
          }}};
  fakes::FakeCameraDevices cameras;
};

TEST_P(PulseAdapterTest, NamesARecorderThatHasAnAppIdentity) {
  auto apps = finder();
  EXPECT_EQ(capturingApp(apps), std::nullopt);
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  EXPECT_EQ(capturingApp(apps), (CapturingApp{"Recorder", "org.example.Rec"}));
  const auto objects = apps.processObjects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(apps.pid(objects[0]), recorder->pid());
}

TEST_P(PulseAdapterTest, CorkedMonitorLevelMeterAndPlainRecordersAreNotReported) {
  std::vector<std::unique_ptr<testsupport::ChildProcess>> recorders;
  for (const RecordingOptions& options : testsupport::recordersThatCaptureNoMicrophone()) {
    recorders.push_back(server.record(options));
  }
  auto plainRecorder = server.record({});
  auto apps = finder();
  ASSERT_EQ(apps.processObjects().size(), 4u);
  EXPECT_EQ(capturingApp(apps), std::nullopt);

  // The listing shows only the plain recorder: it captures, but has no app identity.
  testsupport::CapturedOutput captured;
  earshot::EventOutput output(captured.stdoutFd(), captured.stderrFd());
  earshot::debugDump(apps, apps.processObjects(), output);
  EXPECT_EQ(captured.stderrText(), "  INPUT pid=" + std::to_string(plainRecorder->pid()) +
                                       " name=(no-nsapp) bundle=\n");
}

TEST_P(PulseAdapterTest, HostChildrenAndFilterMatchesAreSkipped) {
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  EXPECT_EQ(capturingApp(finder({"", std::to_string(::getpid())})), std::nullopt)
      << "a child of the host";
  EXPECT_EQ(capturingApp(finder({"RECORDER"})), std::nullopt) << "matched by the filter";
}

TEST_P(PulseAdapterTest, DeclaredPidOfNoLocalProcessIsNotTrusted) {
  RecordingOptions liar = applicationRecorder("org.example.Liar", "Liar");
  liar.properties["application.process.id"] = "2147483600";
  auto recorder = server.record(liar);
  auto apps = finder();
  const auto objects = apps.processObjects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(apps.pid(objects[0]), -1);
}

TEST_P(PulseAdapterTest, FrozenServerCostsNoMoreThanTheDeadline) {
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  auto apps = finder();
  ASSERT_TRUE(capturingApp(apps));
  server.freeze();
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pulse.processObjects(), std::nullopt);
    // The deadline is 500 ms; the margin covers a loaded machine, not a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "read " << i;
  }
  server.thaw();
  EXPECT_EQ(capturingApp(apps), (CapturingApp{"Recorder", "org.example.Rec"}));
}

TEST_P(PulseAdapterTest, ReconnectsAfterTheServerComesBack) {
  ASSERT_TRUE(pulse.processObjects());
  server.kill();
  EXPECT_EQ(pulse.processObjects(), std::nullopt);
  server.restart();
  auto recorder = server.record(applicationRecorder("org.example.Rec", "Recorder"));
  EXPECT_EQ(capturingApp(finder()), (CapturingApp{"Recorder", "org.example.Rec"}));
}

TEST_P(PulseAdapterTest, APulseClientsPidIsItsOwn) {
  // On PipeWire the pulse server's own pid stands where a native client's verified pid would.
  auto recorder = server.record({});
  const auto objects = pulse.processObjects().value();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(pulse.processId(objects[0]), recorder->pid());
}

// A native PipeWire recorder whose stream declares another process's pid (here this test's own,
// which stands as the host).
std::unique_ptr<testsupport::ChildProcess> nativeRecorderDeclaringPid(PulseServer& server,
                                                                     pid_t declared) {
  return server.startRecorder(
      "/usr/bin/pw-record",
      {"--target", "mic", "-P",
       "{ application.process.id = " + std::to_string(declared) +
           " application.id = \"org.example.PwRec\" application.name = \"Pw Recorder\" }",
       "/dev/null"});
}

TEST(PipeWireVerifiedPidTest, TheServersWordOutweighsTheClients) {
  PulseServer server(SoundServerKind::pipewire);
  auto native = nativeRecorderDeclaringPid(server, ::getpid());
  RecordingOptions liar;
  liar.properties["application.process.id"] = std::to_string(::getpid());
  auto pulseClient = server.record(liar);

  earshot::pulse::PulseAudioSystem pulse{{.server = server.address()}};
  std::map<std::int32_t, std::string> pids;
  const auto objects = pulse.processObjects().value();
  for (const auto object : objects) {
    pids[pulse.processId(object).value_or(-1)] += pulse.bundleId(object).value_or("(none)");
  }
  EXPECT_EQ(pids, (std::map<std::int32_t, std::string>{{native->pid(), "org.example.PwRec"},
                                                       {::getpid(), "(none)"}}))
      << "the native client's verified pid; the pulse client's claim, which PipeWire's pulse "
         "server can't verify";
}

INSTANTIATE_TEST_SUITE_P(SoundServers, PulseAdapterTest,
                         ::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                         [](const auto& info) {
                           return info.param == SoundServerKind::pulseaudio ? "PulseAudio"
                                                                            : "PipeWire";
                         });

}  // namespace

#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "earshot/arguments.hpp"
#include "earshot/capturing_app.hpp"
#include "earshot/event_output.hpp"
#include "earshot/tick.hpp"
#include "fakes/fake_audio_system.hpp"
#include "fakes/fake_camera_devices.hpp"
#include "fakes/fake_process_table.hpp"
#include "fakes/fake_running_applications.hpp"

namespace earshot_test {

// The watcher's pieces over fake adapters, with the event and diagnostic streams captured in
// memory, so a test can script the platform and read back the exact lines.
class EarshotTest : public ::testing::Test {
 protected:
  EarshotTest()
      : eventsFd_(::memfd_create("events", MFD_CLOEXEC)),
        diagnosticsFd_(::memfd_create("diagnostics", MFD_CLOEXEC)),
        output(eventsFd_, diagnosticsFd_) {
    useArguments({});
  }

  ~EarshotTest() override {
    ::close(eventsFd_);
    ::close(diagnosticsFd_);
  }

  // Builds the finder and the watcher anew, as earshot started with these arguments would have
  // them: the reporting state starts inactive.
  void useArguments(const std::vector<std::string>& arguments) {
    const earshot::Arguments parsed = earshot::parseArguments(arguments);
    finder_.emplace(parsed, platform());
    watcher_.emplace(parsed, platform(), output);
  }

  earshot::Platform platform() { return {audioFake_, processFake_, appsFake_, cameraFake_}; }
  earshot::CapturingApps& finder() { return *finder_; }
  earshot::Watcher& watcher() { return *watcher_; }

  // Everything written to the descriptor since the last take, which it then forgets.
  static std::string take(int fd) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, offset)) > 0; offset += n) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
      ADD_FAILURE() << "cannot clear captured output";
    }
    return text;
  }
  std::string takeEvents() { return take(eventsFd_); }
  std::string takeDiagnostics() { return take(diagnosticsFd_); }

  // One microphone client that captures input, and the application of its process.
  void addApp(std::int32_t pid, const std::string& name, const std::string& bundle) {
    audio->clients.push_back({true, pid, bundle});
    apps->applications[pid] = {bundle, name};
  }

  // The capturing app of one fresh reading of the audio system, as a tick finds it.
  std::optional<earshot::CapturingApp> capturingApp() {
    return finder().capturingApp(finder().processObjects());
  }

 private:
  fakes::FakeAudioSystem audioFake_;
  fakes::FakeProcessTable processFake_;
  fakes::FakeRunningApplications appsFake_;
  fakes::FakeCameraDevices cameraFake_;
  const int eventsFd_;
  const int diagnosticsFd_;

 protected:
  fakes::FakeAudioSystem* audio = &audioFake_;
  fakes::FakeProcessTable* processes = &processFake_;
  fakes::FakeRunningApplications* apps = &appsFake_;
  fakes::FakeCameraDevices* cameras = &cameraFake_;
  earshot::EventOutput output;

 private:
  std::optional<earshot::CapturingApps> finder_;
  std::optional<earshot::Watcher> watcher_;
};

}  // namespace earshot_test

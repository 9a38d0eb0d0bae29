#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "earshot/arguments.hpp"
#include "earshot/event_output.hpp"
#include "earshot/globals.hpp"
#include "fakes/fake_audio_system.hpp"
#include "fakes/fake_camera_devices.hpp"
#include "fakes/fake_process_table.hpp"
#include "fakes/fake_running_applications.hpp"

namespace earshot_test {

// Installs fake adapters, resets the start-up globals and captures the event and diagnostic
// streams in temporary files, so a test can script the platform and read back the exact lines.
class EarshotTest : public ::testing::Test {
 protected:
  EarshotTest()
      : events_(std::tmpfile()), diagnostics_(std::tmpfile()) {
    auto audioFake = std::make_unique<fakes::FakeAudioSystem>();
    auto processFake = std::make_unique<fakes::FakeProcessTable>();
    auto appsFake = std::make_unique<fakes::FakeRunningApplications>();
    auto cameraFake = std::make_unique<fakes::FakeCameraDevices>();
    audio = audioFake.get();
    processes = processFake.get();
    apps = appsFake.get();
    cameras = cameraFake.get();
    earshot::audioSystem = std::move(audioFake);
    earshot::processTable = std::move(processFake);
    earshot::runningApplications = std::move(appsFake);
    earshot::cameraDevices = std::move(cameraFake);
    earshot::applyArguments({});
    earshot::setOutputStreams(events_, diagnostics_);
  }

  ~EarshotTest() override {
    earshot::setOutputStreams(stdout, stderr);
    std::fclose(events_);
    std::fclose(diagnostics_);
    earshot::audioSystem.reset();
    earshot::processTable.reset();
    earshot::runningApplications.reset();
    earshot::cameraDevices.reset();
  }

  // Everything written to the stream since the last take, which it then forgets.
  static std::string take(std::FILE* stream) {
    std::string text;
    std::rewind(stream);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    std::rewind(stream);
    if (::ftruncate(fileno(stream), 0) != 0) ADD_FAILURE() << "cannot clear captured output";
    return text;
  }
  std::string takeEvents() { return take(events_); }
  std::string takeDiagnostics() { return take(diagnostics_); }

  // One microphone client that captures input, with a name and an id.
  void addApp(std::int32_t pid, const std::string& name, const std::string& bundle) {
    audio->clients.push_back({true, pid, bundle});
    apps->names[pid] = name;
  }

  fakes::FakeAudioSystem* audio;
  fakes::FakeProcessTable* processes;
  fakes::FakeRunningApplications* apps;
  fakes::FakeCameraDevices* cameras;

 private:
  std::FILE* events_;
  std::FILE* diagnostics_;
};

}  // namespace earshot_test

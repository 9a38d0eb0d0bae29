#pragma once

#include "earshot/platform/audio_system.hpp"
#include "earshot/platform/camera_devices.hpp"
#include "earshot/platform/process_table.hpp"
#include "earshot/platform/running_applications.hpp"

namespace earshot {

// The platform ports the watcher works with. The adapters behind them are owned by whoever builds
// the process (the program's entry, or a test with fakes) and outlive the watcher.
struct Platform {
  AudioSystem& audioSystem;
  ProcessTable& processTable;
  RunningApplications& runningApplications;
  CameraDevices& cameraDevices;
};

}  // namespace earshot

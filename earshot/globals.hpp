#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "earshot/platform/audio_system.hpp"
#include "earshot/platform/camera_devices.hpp"
#include "earshot/platform/process_table.hpp"
#include "earshot/platform/running_applications.hpp"

namespace earshot {

// Process-wide state. Set at start-up before the first tick; afterwards only `tick` changes
// `lastActive` and `lastApp`. Everything runs on the one tick thread, so nothing is locked.
extern std::string excludeArg;  // the exclusion filter, lower-cased; "" for none
extern std::int32_t hostPid;    // the host's process id; -1 when not given or not valid
extern const std::set<std::string> systemAudioServices;
extern bool debugMode;
extern bool lastActive;
extern std::string lastApp;  // the change key of the last "active" event; "" while inactive

// The installed platform adapters (real ones at start-up, fakes in tests).
extern std::unique_ptr<AudioSystem> audioSystem;
extern std::unique_ptr<ProcessTable> processTable;
extern std::unique_ptr<RunningApplications> runningApplications;
extern std::unique_ptr<CameraDevices> cameraDevices;

}  // namespace earshot

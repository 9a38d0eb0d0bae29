#include "earshot/globals.hpp"

namespace earshot {

std::string excludeArg;
std::int32_t hostPid = -1;
// System services that capture input on the user's behalf and are never reported.
const std::set<std::string> systemAudioServices = {
    "com.apple.replayd",   "com.apple.coreaudiod",          "com.apple.audio.AudioMXDService",
    "com.apple.VoiceOver", "com.apple.siri.embeddedspeech",
};
bool debugMode = false;
bool lastActive = false;
std::string lastApp;

std::unique_ptr<AudioSystem> audioSystem;
std::unique_ptr<ProcessTable> processTable;
std::unique_ptr<RunningApplications> runningApplications;
std::unique_ptr<CameraDevices> cameraDevices;

}  // namespace earshot

#include "earshot/exclusions.hpp"

namespace earshot {

const std::set<std::string> systemAudioServices = {
    "com.apple.replayd",   "com.apple.coreaudiod",          "com.apple.audio.AudioMXDService",
    "com.apple.VoiceOver", "com.apple.siri.embeddedspeech",
};

const std::string controlCenterBundle = "com.apple.controlcenter";

const std::set<std::string> mixerAppIds = {
    "org.PulseAudio.pavucontrol", "org.pulseaudio.pavucontrol", "pavucontrol",
    "org.kde.pavucontrol-qt",     "org.gnome.VolumeControl",    "org.gnome.Settings",
    "gnome-control-center",       "org.kde.plasma-pa",          "org.kde.kmix",
};

const std::set<std::string> mixerAppNames = {
    "pavucontrol",   "PulseAudio Volume Control", "pavucontrol-qt", "GNOME Volume Control",
    "GNOME Settings", "gnome-control-center",     "plasma-pa",      "KMix",
};

}  // namespace earshot

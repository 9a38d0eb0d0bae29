#pragma once

#include <set>
#include <string>

namespace earshot {

// Who is never reported as capturing the microphone, kept as data in one place.

// Audio services of the system that capture input on the user's behalf.
extern const std::set<std::string> systemAudioServices;

// The menu-bar control centre, which opens input streams of its own.
extern const std::string controlCenterBundle;

// Volume controls: they open level-meter streams on every source, and their own recordings never
// count. Matched by application id and by application name.
extern const std::set<std::string> mixerAppIds;
extern const std::set<std::string> mixerAppNames;

}  // namespace earshot

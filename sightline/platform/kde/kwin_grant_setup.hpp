#pragma once

#include <optional>
#include <string>

#include "sightline/platform/setup_files.hpp"

namespace sightline {

// The name of the desktop file through which KWin grants sightline its window screencasts.
inline constexpr const char* kKWinGrantFileName = "sightline-window-capture.desktop";

// The desktop file that grants the program at `executable` (an absolute path, links resolved)
// KWin's window screencasts: KWin offers zkde_screencast_unstable_v1 only to a program whose
// executable is the first word of a desktop file's Exec and that the file names in
// X-KDE-Wayland-Interfaces. None where the path cannot stand in an Exec line (it is not
// absolute, or holds a line break).
std::optional<std::string> kwinGrantDesktopFile(const std::string& executable);

// Writes the grant for this program's own executable into the user's applications folder
// (XDG_DATA_HOME, else ~/.local/share), only where it differs. KWin reads new desktop files
// within about a second and sightline asks again when it next captures, so nothing needs to
// restart. Running it again changes nothing.
SetupOutcome setUpKWinGrant();

}  // namespace sightline

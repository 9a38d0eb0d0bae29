#pragma once

#include <optional>
#include <string>

#include "sightline/platform/setup_files.hpp"

namespace sightline {

// The name of the desktop file through which KWin grants sightline its window screencasts.
inline constexpr const char* kKWinGrantFileName = "sightline-window-capture.desktop";

// The desktop file that grants the program at `executable` KWin's window screencasts: KWin
// offers zkde_screencast_unstable_v1 only to a program whose executable, links resolved, is the
// first word of a desktop file's Exec and that the file names in X-KDE-Wayland-Interfaces. KWin
// refuses an Exec whose first word holds shell characters ($, quotes, ...) however they are
// quoted, so the path must be plain: absolute, of letters, digits and / . - _ + , @ : only (a
// quoted space would pass, but nothing else does). None for any other path.
std::optional<std::string> kwinGrantDesktopFile(const std::string& executable);

// Writes the grant for this program's own executable into the user's applications folder
// (XDG_DATA_HOME, else ~/.local/share), only where it differs. An executable whose path is not
// plain is named through a link to it, sightline/sightline in the same data folder. KWin reads
// new desktop files within about a second and sightline asks again when it next captures, so
// nothing needs to restart. Running it again changes nothing.
SetupOutcome setUpKWinGrant();

}  // namespace sightline

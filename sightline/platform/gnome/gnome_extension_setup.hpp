#pragma once

#include "sightline/platform/setup_files.hpp"

namespace sightline {

// Installs sightline's GNOME Shell extension for the current user: writes its files for the
// shell's version into the user's extensions folder (only where they differ) and enables it in
// GSettings. Tells whether the running shell already has it running, or whether the user must
// log out and in first (GNOME Shell on Wayland loads new extensions only at login). Running it
// again changes nothing.
SetupOutcome setUpGnomeExtension();

}  // namespace sightline

#pragma once

namespace sightline {

// What the command line sets: each argument, the program path included, is compared whole and
// case-sensitively with the flag words; anything else is ignored.
struct Settings {
  bool debugMode = false;  // "debug": the `log` diagnostics on standard error
  bool listMode = false;   // "--list": list the on-screen windows on standard error and exit
  bool setupMode = false;  // "--setup": install what the desktop needs for the user, and exit
};

Settings settingsFromArguments(int argc, const char* const* argv);

}  // namespace sightline

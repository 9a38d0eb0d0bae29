#pragma once

namespace sightline {

// The process entry after the platform adapters are installed: reads the flags, then either runs
// the "--list" mode or emits "ready" and starts the command reader and the poll loop. Never
// returns; the main thread only keeps the process alive.
[[noreturn]] void runSightline(int argc, char** argv);

}  // namespace sightline

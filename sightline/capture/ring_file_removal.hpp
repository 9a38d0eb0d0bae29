#pragma once

#include <string>

namespace sightline {

// Remembers whether this process has a ring file at its path, so that every ending of the process
// (end of input, a terminating signal) can remove it: a file of the user's meeting screen must not
// stay in /tmp. The ring calls the first two; the endings call the last.

// A ring file of ours now stands at `path` (the same path for every ring of this process).
void noteRingFileCreated(const std::string& path);

// One ring file noted before was removed from its path.
void noteRingFileRemoved();

// Removes the ring file when one stands at the path. Async-signal-safe: only an atomic load and
// unlink. A reader that has the file mapped keeps its mapping.
void removeRingFileAtExit();

}  // namespace sightline

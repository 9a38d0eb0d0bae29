#pragma once

namespace sightline {

// Every way sightline ends removes its ring file first, so that frames of the user's screen never
// stay in /tmp. A host that has the file mapped keeps its mapping.

// SIGTERM, SIGINT, SIGHUP and SIGPIPE remove the ring file and then end the process as they would
// have (it dies of the same signal). A signal inherited as ignored stays ignored.
void removeRingFileOnTerminatingSignals();

// The end of standard input: removes the ring file and exits with status 0 at once, whatever else
// is under way.
[[noreturn]] void endAtEndOfInput();

}  // namespace sightline

#pragma once

namespace sightline {

// Initialises libpipewire once for the whole process and turns its logging off, so that it never
// writes to standard error (which carries only the protocol's lines). Safe from any thread, any
// number of times.
void initPipeWire();

}  // namespace sightline

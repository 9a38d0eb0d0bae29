#pragma once

namespace sightline {

// `sightline --setup`: installs what the current desktop needs for sightline to see its windows,
// for the current user, and says in one line on standard output what was done and whether the
// user must log out and in first (on standard error, with exit status 1, when it cannot). Safe
// to run at every start of the host: a second run changes nothing. Returns the exit status.
int runDesktopSetup();

}  // namespace sightline

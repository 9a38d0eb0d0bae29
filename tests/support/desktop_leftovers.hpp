#pragma once

#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// What a test sees of a headless desktop fixture (GnomeSession, KWinSession) from outside it,
// through /proc and /tmp alone, to check that the fixture's end leaves nothing behind.

// The live processes that carry the desktop's runtime directory (<folder>/run) in their
// environment or name its folder on their command line (as Chromium's do, which write their
// titles over their environment).
std::vector<pid_t> processesOfSession(const std::string& folder);

// Xwayland's lock files (/tmp/.X<N>-lock) that name a compositor's pid: Mutter and KWin make
// them for their Xwayland.
std::vector<std::string> xwaylandLocksOf(pid_t compositor);

// The names in /tmp and /tmp/.X11-unix that belong to a user.
std::set<std::string> tmpEntriesOf(uid_t uid);

// The folders in /tmp whose names start with a prefix ("sightline-kwin-").
std::set<std::string> tmpFoldersStartingWith(const std::string& prefix);

// Whether a live process holds a file or folder in /tmp: has it (or, for a folder, something in
// it) open, mapped or as its working folder, or, for an X server's lock file or socket, is the
// server the lock file names. Once every process of a desktop has ended, what is held belongs to
// something else that runs as the same user.
bool heldByLiveProcess(const std::string& path);

}  // namespace testsupport

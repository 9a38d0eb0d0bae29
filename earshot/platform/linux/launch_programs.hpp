#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace earshot::linux_platform {

// The last part of a path: its file name.
std::string_view fileName(std::string_view path);

// The executable file a program word of a desktop entry names: the word itself when it holds a
// slash, else the first executable regular file of that name in the search path; symbolic links
// resolved. Empty when there is none.
std::string findProgram(const std::string& word, const std::vector<std::string>& searchPath);

// The executables that running a desktop entry's program word ends in: the program's own file
// and, when that file is a shell script (a distribution's launcher, as browsers are installed),
// the programs its `exec` commands hand over to, followed through further scripts. Shells,
// interpreters and other launchers are left out: they run every kind of program, so they name
// no application.
std::vector<std::string> programExecutables(const std::string& word,
                                            const std::vector<std::string>& searchPath);

// The position of the program word in a command run by env: the first of `words` from `at` on
// that is neither a NAME=value setting nor an option (with the value of -u and -C skipped).
std::size_t afterEnvSettings(const std::vector<std::string>& words, std::size_t at);

// True for a program that runs other programs (a shell, an interpreter, env, flatpak, ...),
// known by its file name with any version number at its end taken off.
bool isLauncherProgram(std::string_view path);

// The commands that a shell script's `exec`s run, with what a launcher typically computes worked
// out: plain variable settings (NAME=value, export NAME=value), ${NAME}, ${NAME:-default}, $0,
// and the script's folder ($(dirname "$0"), $(dirname "$(readlink -f "$0")"), ${0%/*}).
// `invokedPath` is the script as the entry names it, `realPath` the same with links resolved.
// A command that depends on anything else is left out. The result may hold bare names, to be
// looked up in the search path.
std::vector<std::string> scriptExecCommands(std::string_view script,
                                            const std::string& invokedPath,
                                            const std::string& realPath);

}  // namespace earshot::linux_platform

#include "support/desktop_leftovers.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <signal.h>

#include <sys/stat.h>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

bool processLives(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

}  // namespace

std::vector<pid_t> processesOfSession(const std::string& folder) {
  const std::string mark = "XDG_RUNTIME_DIR=" + folder + "/run";
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
    bool marked = false;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(environ, variable, '\0');) marked |= variable == mark;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    for (std::string arg; std::getline(cmdline, arg, '\0');) {
      marked |= arg.find(folder + "/") != std::string::npos;
    }
    if (marked) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

std::vector<std::string> xwaylandLocksOf(pid_t compositor) {
  std::vector<std::string> locks;
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename();
    if (!name.starts_with(".X") || !name.ends_with("-lock")) continue;
    std::ifstream lock(entry.path());
    long owner = 0;
    if (lock >> owner && owner == compositor) locks.push_back(entry.path());
  }
  return locks;
}

std::set<std::string> tmpEntriesOf(uid_t uid) {
  std::set<std::string> names;
  for (const char* dir : {"/tmp", "/tmp/.X11-unix"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
      struct stat info{};
      if (::lstat(entry.path().c_str(), &info) == 0 && info.st_uid == uid) {
        names.insert(entry.path().string());
      }
    }
  }
  return names;
}

std::set<std::string> tmpFoldersStartingWith(const std::string& prefix) {
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    if (entry.path().filename().string().starts_with(prefix)) folders.insert(entry.path());
  }
  return folders;
}

bool heldByLiveProcess(const std::string& path) {
  std::string lock = path;
  if (path.starts_with("/tmp/.X11-unix/X")) lock = "/tmp/.X" + path.substr(16) + "-lock";
  if (lock.starts_with("/tmp/.X") && lock.ends_with("-lock")) {
    std::ifstream file(lock);
    long owner = 0;
    return file >> owner && processLives(owner);
  }
  const auto within = [&](const std::string& used) {
    return used == path || used.starts_with(path + "/");
  };
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (within(fs::read_symlink(entry.path() / "cwd", error).string())) return true;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", error)) {
      std::error_code unreadable;
      if (within(fs::read_symlink(fd.path(), unreadable).string())) return true;
    }
    std::ifstream maps(entry.path() / "maps");
    for (std::string line; std::getline(maps, line);) {
      const std::size_t slash = line.find(" /");
      if (slash != std::string::npos && within(line.substr(slash + 1))) return true;
    }
  }
  return false;
}

}  // namespace testsupport

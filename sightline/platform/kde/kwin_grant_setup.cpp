#include "sightline/platform/kde/kwin_grant_setup.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include <glib.h>

namespace sightline {
namespace {

SetupOutcome failed(std::string why) { return {false, "sightline --setup: " + std::move(why)}; }

bool isPlainPath(const std::string& path) {
  return !path.empty() && path.front() == '/' &&
         std::all_of(path.begin(), path.end(), [](char c) {
           return g_ascii_isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' ||
                  c == '+' || c == ',' || c == '@' || c == ':';
         });
}

// Makes `link` point at `target`, replacing whatever stood there (through a new link renamed
// over it). `changed` tells whether it had to change; the error is returned where it could not.
std::optional<std::string> pointLinkAt(const std::string& link, const std::string& target,
                                       bool& changed) {
  changed = false;
  std::error_code error;
  if (std::filesystem::is_symlink(link, error) &&
      std::filesystem::read_symlink(link, error) == target && !error) {
    return std::nullopt;
  }
  const std::string temporary = link + ".new";
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) {
    return "cannot make the link " + temporary + ": " + std::strerror(errno);
  }
  if (::rename(temporary.c_str(), link.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temporary.c_str());
    return "cannot put the link " + link + " in place: " + why;
  }
  changed = true;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> kwinGrantDesktopFile(const std::string& executable) {
  if (!isPlainPath(executable)) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=sightline\n"
         "Comment=Lets sightline capture the window of a meeting call\n"
         "Exec=" +
         executable +
         "\n"
         "NoDisplay=true\n"
         "X-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1\n";
}

SetupOutcome setUpKWinGrant() {
  std::error_code error;
  const std::string executable = std::filesystem::canonical("/proc/self/exe", error).string();
  if (error) return failed("cannot tell where sightline is: " + error.message());
  const std::string dataFolder = g_get_user_data_dir();
  bool changed = false;

  std::string named = executable;
  if (!isPlainPath(executable)) {
    const std::string linkFolder = dataFolder + "/sightline";
    named = linkFolder + "/sightline";
    if (!isPlainPath(named)) {
      return failed("KWin cannot be told of a program at " + executable +
                    ", nor of a link to it at " + named +
                    ": only letters, digits and / . - _ + , @ : may stand in such a path");
    }
    if (g_mkdir_with_parents(linkFolder.c_str(), 0755) != 0) {
      return failed("cannot make " + linkFolder + ": " + g_strerror(errno));
    }
    if (auto problem = pointLinkAt(named, executable, changed)) return failed(*problem);
  }

  const std::string folder = dataFolder + "/applications";
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return failed("cannot make " + folder + ": " + g_strerror(errno));
  }
  const std::string path = folder + "/" + kKWinGrantFileName;
  bool written = false;
  if (auto problem = writeFileIfDifferent(path, *kwinGrantDesktopFile(named), written)) {
    return failed(*problem);
  }
  changed = changed || written;
  return {true, "sightline --setup: KWin " + std::string(changed ? "now lets " : "already lets ") +
                    executable + " capture windows (" + path +
                    (named == executable ? "" : ", through the link " + named) +
                    "); nothing needs to restart"};
}

}  // namespace sightline

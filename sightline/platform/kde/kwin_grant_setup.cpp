#include "sightline/platform/kde/kwin_grant_setup.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <glib.h>

namespace sightline {
namespace {

SetupOutcome failed(std::string why) { return {false, "sightline --setup: " + std::move(why)}; }

// The path as one argument of an Exec line, as KWin reads it back (shell-like word splitting of
// the unescaped value): quoted where it holds anything but plain path characters, with double
// quotes, backticks, dollars and backslashes escaped by a backslash inside the quotes, and every
// backslash then doubled for the desktop file's own string escapes.
std::string execArgument(const std::string& path) {
  const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return g_ascii_isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '+' ||
           c == ',' || c == '@' || c == ':';
  });
  if (plain) return path;
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
    } else if (c == '\\') {
      quoted += "\\\\\\";
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::optional<std::string> kwinGrantDesktopFile(const std::string& executable) {
  if (executable.empty() || executable.front() != '/') return std::nullopt;
  if (executable.find_first_of("\n\r") != std::string::npos) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=sightline\n"
         "Comment=Lets sightline capture the window of a meeting call\n"
         "Exec=" +
         execArgument(executable) +
         "\n"
         "NoDisplay=true\n"
         "X-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1\n";
}

SetupOutcome setUpKWinGrant() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return failed("cannot tell where sightline is: " + error.message());
  const auto text = kwinGrantDesktopFile(executable.string());
  if (!text) return failed("sightline's path cannot be named in a desktop file: " +
                           executable.string());
  const std::string folder = std::string(g_get_user_data_dir()) + "/applications";
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return failed("cannot make " + folder + ": " + g_strerror(errno));
  }
  const std::string path = folder + "/" + kKWinGrantFileName;
  bool written = false;
  if (auto problem = writeFileIfDifferent(path, *text, written)) return failed(*problem);
  return {true, "sightline --setup: " +
                    std::string(written ? "KWin now lets " : "KWin already lets ") +
                    executable.string() + " capture windows (" + path +
                    "); nothing needs to restart"};
}

}  // namespace sightline

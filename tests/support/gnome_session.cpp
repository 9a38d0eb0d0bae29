#include "support/gnome_session.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <unistd.h>

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// From the shell's start to its answering on the bus (and the awaited object being there). It
// takes 2 to 4 seconds on an idle machine; a busy one running other tests takes longer.
constexpr auto kShellStartTimeout = 90s;

// The quoted strings of a GVariant string array as gsettings prints it ("@as []", "['a', 'b']").
// Extension uuids hold no quotes, so a quote always opens or closes one.
std::vector<std::string> parseStringArray(const std::string& text) {
  std::vector<std::string> items;
  std::size_t open = text.find('\'');
  while (open != std::string::npos) {
    const std::size_t close = text.find('\'', open + 1);
    if (close == std::string::npos) break;
    items.push_back(text.substr(open + 1, close - open - 1));
    open = text.find('\'', close + 1);
  }
  return items;
}

std::string formatStringArray(const std::vector<std::string>& items) {
  std::string text = "[";
  for (const std::string& item : items) {
    if (text.size() > 1) text += ", ";
    text += "'" + item + "'";
  }
  return text + "]";
}

std::string describe(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& word : argv) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

std::optional<int> installedGnomeShellVersion() {
  if (::access("/usr/bin/gnome-shell", X_OK) != 0) return std::nullopt;
  FILE* pipe = ::popen("/usr/bin/gnome-shell --version 2>/dev/null", "r");
  if (!pipe) return std::nullopt;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  // "GNOME Shell 43.9"
  int major = 0;
  if (!read || std::sscanf(line, "GNOME Shell %d", &major) != 1) return std::nullopt;
  return major;
}

std::string extensionFormFor(const std::string& root, int shellVersion) {
  return root + (shellVersion < 45 ? "/shell-43" : "/shell-45");
}

std::string windowMoverExtension(int shellVersion) {
  return extensionFormFor(WINDOW_MOVER_EXTENSION_DIR, shellVersion);
}

std::optional<std::string> gdbusStringReply(const std::string& output) {
  // GLib prints a string in single quotes, or in double quotes when it holds a single quote and
  // no double one, with C escapes and \uXXXX or \UXXXXXXXX for characters it does not print.
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.size() < 5 || !text.starts_with("(") || !text.ends_with(",)")) return std::nullopt;
  text = text.substr(1, text.size() - 3);
  const char quote = text.front();
  if ((quote != '\'' && quote != '"') || text.size() < 2 || text.back() != quote) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') {
      value += text[i];
      continue;
    }
    if (++i + 1 >= text.size()) return std::nullopt;
    const char escaped = text[i];
    switch (escaped) {
      case 'a': value += '\a'; break;
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'v': value += '\v'; break;
      case 'u':
      case 'U': {
        const std::size_t digits = escaped == 'u' ? 4 : 8;
        // The digits end before the closing quote.
        if (i + digits + 1 >= text.size()) return std::nullopt;
        const std::string hex = text.substr(i + 1, digits);
        if (!std::all_of(hex.begin(), hex.end(), ::isxdigit)) return std::nullopt;
        const unsigned long code = std::stoul(hex, nullptr, 16);
        i += digits;
        // UTF-8 of the code point.
        if (code < 0x80) {
          value += static_cast<char>(code);
        } else if (code < 0x800) {
          value += static_cast<char>(0xC0 | (code >> 6));
          value += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
          value += static_cast<char>(0xE0 | (code >> 12));
          value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          value += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          value += static_cast<char>(0xF0 | (code >> 18));
          value += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          value += static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      default: value += escaped;  // the quotes and the backslash
    }
  }
  return value;
}

GnomeSession::GnomeSession(Options options)
    : HeadlessDesktop(Setup{.folderPrefix = "sightline-gnome",
                            .desktopName = "GNOME",
                            .homeFolders = {".local/share/gnome-shell/extensions"},
                            .programs = options.programs}),
      options_(std::move(options)) {
  // A start that throws ends what was started here: the shared part's destructor runs.
  startBuses();
  startPipeWire();
  installExtensions();
  startShell();
  waitForShell();
}

void GnomeSession::installExtensions() {
  const auto run = [this](const std::vector<std::string>& argv) {
    const Result result = runAsUser(argv);
    if (result.status != 0) {
      throw std::runtime_error("'" + describe(argv) + "' failed with status " +
                               std::to_string(result.status) + ":\n" + result.output +
                               result.errors + "\nthe session's daemons:\n" + daemonLogs());
    }
    return result.output;
  };
  for (const auto& command : options_.beforeShell) run(command);

  std::vector<std::string> enabled;
  if (!options_.extraExtensions.empty()) {
    enabled = parseStringArray(run({"gsettings", "get", "org.gnome.shell", "enabled-extensions"}));
  }
  const fs::path extensions = home() + "/.local/share/gnome-shell/extensions";
  for (const std::string& source : options_.extraExtensions) {
    const nlohmann::json metadata =
        nlohmann::json::parse(readText(fs::path(source) / "metadata.json"), nullptr, false);
    if (!metadata.is_object() || !metadata.contains("uuid") || !metadata["uuid"].is_string()) {
      throw std::runtime_error("no extension uuid in " + source + "/metadata.json");
    }
    const std::string uuid = metadata["uuid"];
    fs::copy(source, extensions / uuid, fs::copy_options::recursive);
    handToUser(extensions / uuid);
    if (std::find(enabled.begin(), enabled.end(), uuid) == enabled.end()) enabled.push_back(uuid);
  }
  if (!options_.extraExtensions.empty()) {
    run({"gsettings", "set", "org.gnome.shell", "enabled-extensions", formatStringArray(enabled)});
  }
  // Windows appear, move and vanish at once, and the software renderer does less work.
  run({"gsettings", "set", "org.gnome.desktop.interface", "enable-animations", "false"});
}

void GnomeSession::startShell() {
  const std::string size = std::to_string(options_.width) + "x" + std::to_string(options_.height);
  spawnCompositor("gnome-shell",
                  {"/usr/bin/gnome-shell", "--headless", "--wayland", "--virtual-monitor", size});
}

void GnomeSession::waitForShell() {
  // Xwayland, which the shell starts with it: its display and authority file; then the shell on
  // the bus, or the object asked for (an extension's, which the shell exports only once its start
  // is complete).
  const auto [name, path] = options_.waitForObject.value_or(
      std::pair<std::string, std::string>{"org.gnome.Shell", "/org/gnome/Shell"});
  waitForCompositor(
      "gnome-shell", kShellStartTimeout,
      {{"start Xwayland",
        [this] {
          if (!findXwayland()) return false;
          if (display().empty() || xauthority().empty()) {
            throw std::runtime_error("Xwayland runs without a display or authority file:\n" +
                                     daemonLogs());
          }
          return true;
        },
        50ms},
       {"show " + path + " on " + name, [&] { return exportsObject(name, path); }, 100ms}});
}

pid_t GnomeSession::shellPid() const { return daemonPid("gnome-shell"); }

void GnomeSession::killShell() { killCompositor("gnome-shell"); }

void GnomeSession::restartShell() {
  killShell();
  startShell();
  waitForShell();
}

}  // namespace testsupport

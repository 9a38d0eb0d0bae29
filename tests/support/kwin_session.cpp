#include "support/kwin_session.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>
#include <unistd.h>

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kPackagedKWin = "/usr/bin/kwin_wayland";
constexpr const char* kKWinLog = "kwin_wayland";
// From KWin's start to its scripting answering on the bus. It takes about half a second on an
// idle machine; a busy one running other tests takes longer.
constexpr auto kKWinStartTimeout = 90s;

// The windows KWin manages, as JSON, one object a window.
constexpr const char* kWindowListScript = R"(
var list = typeof workspace.windowList === "function" ? workspace.windowList()
                                                        : workspace.clientList();
var windows = [];
for (var i = 0; i < list.length; ++i) {
  var w = list[i];
  var frame = w.frameGeometry;
  windows.push({
    internalId: String(w.internalId),
    caption: String(w.caption),
    resourceClass: String(w.resourceClass),
    desktopFileName: w.desktopFileName ? String(w.desktopFileName) : "",
    pid: w.pid,
    x: frame.x, y: frame.y, width: frame.width, height: frame.height,
    minimized: !!w.minimized,
    stackingOrder: w.stackingOrder,
    x11WindowId: w.windowId ? w.windowId : 0
  });
}
print(JSON.stringify(windows));
)";

// The user's script runs as a function's body with print() bound to one that marks its line
// with the token and writes its text as a JSON string (one log line, whatever it holds); a last
// line says that it ended, or how it failed (parse errors included, as the body is compiled
// here).
std::string wrapScript(const std::string& javascript, const std::string& token) {
  const std::string mark = json(token).dump();
  return "(function () {\n"
         "  var say = function () {\n"
         "    print(" + mark + " + \" out \" + "
         "JSON.stringify(Array.prototype.slice.call(arguments).join(\" \")));\n"
         "  };\n"
         "  try {\n"
         "    new Function(\"print\", " + json(javascript).dump() + ")(say);\n"
         "    print(" + mark + " + \" done\");\n"
         "  } catch (error) {\n"
         "    print(" + mark + " + \" error \" + JSON.stringify(String(error)));\n"
         "  }\n"
         "})();\n";
}

// What a wrapped script said in a log: its printed lines, and whether it ended and how.
struct ScriptOutput {
  std::vector<std::string> lines;
  bool ended = false;
  std::optional<std::string> error;
};

ScriptOutput scriptOutput(const std::string& log, const std::string& token) {
  ScriptOutput output;
  std::istringstream stream(log);
  for (std::string line; std::getline(stream, line);) {
    if (stream.eof()) break;  // a line still being written
    const std::size_t at = line.find(token + " ");
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + token.size() + 1);
    const auto text = [&](std::size_t skip) {
      const json value = json::parse(rest.substr(skip), nullptr, false);
      return value.is_string() ? value.get<std::string>() : rest.substr(skip);
    };
    if (rest.starts_with("out ")) {
      output.lines.push_back(text(4));
    } else if (rest == "done") {
      output.ended = true;
    } else if (rest.starts_with("error ")) {
      output.ended = true;
      output.error = text(6);
    }
  }
  return output;
}

// What a file holds from an offset on.
std::string readFrom(const std::string& path, std::size_t offset) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::size_t sizeOf(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<std::size_t>(size);
}

std::vector<KWinWindow> parseWindows(const std::string& text) {
  const json list = json::parse(text, nullptr, false);
  if (!list.is_array()) throw std::runtime_error("not a window list: " + text);
  std::vector<KWinWindow> windows;
  for (const json& item : list) {
    KWinWindow window;
    window.internalId = item.value("internalId", "");
    window.caption = item.value("caption", "");
    window.resourceClass = item.value("resourceClass", "");
    window.desktopFileName = item.value("desktopFileName", "");
    window.pid = item.value("pid", 0);
    window.frame.x = item.value("x", 0.0);
    window.frame.y = item.value("y", 0.0);
    window.frame.width = item.value("width", 0.0);
    window.frame.height = item.value("height", 0.0);
    window.minimized = item.value("minimized", false);
    window.stackingOrder = item.value("stackingOrder", 0);
    window.x11WindowId = item.value("x11WindowId", std::uint32_t{0});
    windows.push_back(window);
  }
  return windows;
}

std::string describe(const HeadlessDesktop::Result& result) {
  return "status " + std::to_string(result.status) + ": " + result.output + result.errors;
}

}  // namespace

KWinSession::KWinSession(Options options)
    : HeadlessDesktop(Setup{.folderPrefix = "sightline-kwin",
                            .desktopName = "KDE",
                            .homeFolders = {".local/share/applications"},
                            .programs = [&] {
                              std::vector<std::string> programs = options.programs;
                              programs.push_back(kPackagedKWin);
                              return programs;
                            }()}),
      options_(std::move(options)) {
  // A start that throws ends what was started here: the shared part's destructor runs.
  setWaylandDisplay(options_.waylandSocket);
  writeConfiguration();
  startBuses();
  startKWin();
  waitForKWin();
  startPipeWire();
}

void KWinSession::writeConfiguration() {
  // No animations, as a user who switches them off asks: windows appear, move and vanish at
  // once, and the software renderer does less work.
  const std::string kdeglobals = home() + "/.config/kdeglobals";
  std::ofstream(kdeglobals) << "[KDE]\nAnimationDurationFactor=0\n";
  handToUser(kdeglobals);
}

void KWinSession::startKWin() {
  spawnCompositor(kKWinLog,
                  {programCopy(kPackagedKWin), "--virtual", "--xwayland", "--socket",
                   options_.waylandSocket, "--width", std::to_string(options_.width), "--height",
                   std::to_string(options_.height), "--no-lockscreen", "--no-global-shortcuts"},
                  // What scripts print: Qt's JavaScript console category, and KWin's scripting
                  // one (which is off by default) in case a KWin routes print() there.
                  {"QT_LOGGING_RULES=js.debug=true;kwin_scripting.debug=true"});
}

void KWinSession::waitForKWin() {
  // KWin starts Xwayland once its Wayland socket is up, and exports its scripting once its
  // workspace is ready.
  const std::string socket = runtimeDir() + "/" + options_.waylandSocket;
  waitForCompositor(kKWinLog, kKWinStartTimeout,
                    {{"open " + socket, [&] { return fs::exists(socket); }, 20ms},
                     {"start Xwayland",
                      [this] { return findXwayland() && !display().empty(); }, 50ms},
                     {"show /Scripting on org.kde.KWin",
                      [this] { return exportsObject("org.kde.KWin", "/Scripting"); }, 100ms}});
}

pid_t KWinSession::kwinPid() const { return daemonPid(kKWinLog); }

void KWinSession::killKWin() { killCompositor(kKWinLog); }

void KWinSession::restartKWin() {
  killKWin();
  startKWin();
  waitForKWin();
}

KWinSession::Result KWinSession::callKWin(const std::string& path, const std::string& method,
                                          const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {"dbus-send", "--session", "--print-reply",
                                   "--dest=org.kde.KWin", path, method};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runAsUser(argv, 10s);
}

std::string KWinSession::runScript(const std::string& javascript,
                                   std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  const int number = ++scriptsRun_;
  const std::string name = "kwin-session-script-" + std::to_string(number);
  // Unique to this script run of this test process, and found nowhere else in KWin's log.
  const std::string token = "@" + name + "-" + std::to_string(::getpid()) + "@";
  const std::string file = folder() + "/tmp/" + name + ".js";
  std::ofstream(file) << wrapScript(javascript, token);
  handToUser(file);
  const std::string kwinLog = logFile(kKWinLog);
  const std::size_t logStart = sizeOf(kwinLog);

  // loadScript is overloaded (path; path and plugin name): dbus-send's typed arguments pick the
  // one with both.
  const Result loaded = callKWin("/Scripting", "org.kde.kwin.Scripting.loadScript",
                                 {"string:" + file, "string:" + name});
  int id = -1;
  const std::size_t at = loaded.output.find("int32 ");
  if (loaded.status != 0 || at == std::string::npos ||
      (id = std::atoi(loaded.output.c_str() + at + 6)) < 0) {
    throw std::runtime_error("KWin did not load a script (" + describe(loaded) + ")\n" +
                             daemonLogs());
  }
  // Unloaded however the run ends, so that KWin holds no script of an earlier call.
  struct Unload {
    const KWinSession& session;
    const std::string& name;
    ~Unload() {
      try {
        session.callKWin("/Scripting", "org.kde.kwin.Scripting.unloadScript", {"string:" + name});
      } catch (const std::exception&) {
        // KWin or its bus has gone: nothing holds the script any more.
      }
    }
  } unload{*this, name};

  const std::string kwin6Path = "/Scripting/Script" + std::to_string(id);
  const std::string kwin5Path = "/" + std::to_string(id);
  Result ran;
  if (scriptsUnderScripting_.value_or(true)) {
    ran = callKWin(kwin6Path, "org.kde.kwin.Script.run", {});
    if (ran.status == 0) scriptsUnderScripting_ = true;
  }
  if (!scriptsUnderScripting_.value_or(false)) {
    ran = callKWin(kwin5Path, "org.kde.kwin.Script.run", {});
    if (ran.status == 0) scriptsUnderScripting_ = false;
  }
  if (ran.status != 0) {
    throw std::runtime_error("KWin did not run its script " + std::to_string(id) + " (" +
                             describe(ran) + ")\n" + daemonLogs());
  }

  for (;;) {
    const ScriptOutput output = scriptOutput(readFrom(kwinLog, logStart), token);
    if (output.error) throw std::runtime_error("KWin script failed: " + *output.error);
    if (output.ended) {
      std::string printed;
      for (const std::string& line : output.lines) printed += (printed.empty() ? "" : "\n") + line;
      return printed;
    }
    const Daemon* kwin = daemon(kKWinLog);
    if (!kwin || !running(*kwin)) {
      throw std::runtime_error("KWin quit while its script ran:\n" + daemonLogs());
    }
    if (Clock::now() >= deadline) {
      throw std::runtime_error("KWin's script did not end within " +
                               std::to_string(timeout.count()) + " ms:\n" + daemonLogs());
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<KWinWindow> KWinSession::windows() const {
  return parseWindows(runScript(kWindowListScript));
}

std::optional<KWinWindow> KWinSession::waitForWindow(
    const std::function<bool(const KWinWindow&)>& predicate,
    std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    for (const KWinWindow& window : windows()) {
      if (predicate(window)) return window;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

void KWinSession::windowCommand(const std::string& internalId, const std::string& action) const {
  runScript("var list = typeof workspace.windowList === \"function\" ? workspace.windowList()\n"
            "                                                        : workspace.clientList();\n"
            "var id = " + json(internalId).dump() + ";\n"
            "var window = null;\n"
            "for (var i = 0; i < list.length; ++i) {\n"
            "  if (String(list[i].internalId) === id) window = list[i];\n"
            "}\n"
            "if (!window) throw new Error(\"no window \" + id);\n" +
            action);
}

void KWinSession::moveWindow(const std::string& internalId, int x, int y) const {
  windowCommand(internalId, "var frame = window.frameGeometry;\n"
                            "window.frameGeometry = {x: " + std::to_string(x) +
                                ", y: " + std::to_string(y) +
                                ", width: frame.width, height: frame.height};\n");
}

void KWinSession::resizeWindow(const std::string& internalId, int width, int height) const {
  windowCommand(internalId, "var frame = window.frameGeometry;\n"
                            "window.frameGeometry = {x: frame.x, y: frame.y, width: " +
                                std::to_string(width) + ", height: " + std::to_string(height) +
                                "};\n");
}

void KWinSession::raiseWindow(const std::string& internalId) const {
  // KWin 6 calls the active window activeWindow, KWin 5 activeClient.
  windowCommand(internalId, "if (\"activeWindow\" in workspace) workspace.activeWindow = window;\n"
                            "else workspace.activeClient = window;\n");
}

void KWinSession::minimizeWindow(const std::string& internalId) const {
  windowCommand(internalId, "window.minimized = true;\n");
}

void KWinSession::unminimizeWindow(const std::string& internalId) const {
  windowCommand(internalId, "window.minimized = false;\n");
}

void KWinSession::closeWindow(const std::string& internalId) const {
  windowCommand(internalId, "window.closeWindow();\n");
}

}  // namespace testsupport

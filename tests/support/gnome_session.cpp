#include "support/gnome_session.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The user a session runs as when the tests run as root: nobody's ids, with no account needed.
constexpr uid_t kUnprivilegedUid = 65534;
constexpr gid_t kUnprivilegedGid = 65534;

constexpr auto kDaemonStartTimeout = 20s;
// From the shell's start to its answering on the bus (and the awaited object being there). It
// takes 2 to 4 seconds on an idle machine; a busy one running other tests takes longer.
constexpr auto kShellStartTimeout = 90s;

constexpr const char* kStandardPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
const std::string kX11SocketFolder = "/tmp/.X11-unix";

// A file's bytes, or what could be read of them: a /proc file of a process that ends while it is
// read fails midway (ESRCH), which a stream buffer would throw for.
std::string readFile(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The last `count` lines of a text, each indented.
std::string lastLines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string result;
  for (std::size_t i = first; i < lines.size(); ++i) result += "    " + lines[i] + "\n";
  return result;
}

// A NUL-separated /proc file (cmdline, environ) as its entries.
std::vector<std::string> procEntries(pid_t pid, const char* file) {
  const std::string text = readFile("/proc/" + std::to_string(pid) + "/" + file);
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    entries.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return entries;
}

// Whether a process runs (exists and is no zombie), and as which user.
struct ProcessState {
  bool live = false;
  uid_t uid = 0;
};

ProcessState processState(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat info{};
  if (::stat(dir.c_str(), &info) != 0) return {};
  const std::string stat = readFile(dir + "/stat");
  // The state follows the command name, which is in parentheses and may itself hold any bytes.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return {};
  const char state = stat[close + 2];
  return {state != 'Z' && state != 'X', info.st_uid};
}

std::vector<pid_t> allProcesses() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

bool socketAccepts(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool accepted =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

// Hands a folder and everything in it to the session user.
void chownTree(const fs::path& root, uid_t uid, gid_t gid) {
  if (::lchown(root.c_str(), uid, gid) != 0) {
    throw std::runtime_error("cannot hand " + root.string() + " to the session user: " +
                             std::strerror(errno));
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0) {
      throw std::runtime_error("cannot hand " + entry.path().string() +
                               " to the session user: " + std::strerror(errno));
    }
  }
}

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

GnomeSession::GnomeSession(Options options) : options_(std::move(options)) {
  const bool root = ::geteuid() == 0;
  uid_ = root ? kUnprivilegedUid : ::geteuid();
  gid_ = root ? kUnprivilegedGid : ::getegid();
  try {
    prepareFolder();
    startBuses();
    startPipeWire();
    installExtensions();
    startShell();
    waitForShell();
  } catch (...) {
    // No destructor runs for a session that failed to start: end what was started here.
    end();
    throw;
  }
}

GnomeSession::~GnomeSession() { end(); }

void GnomeSession::prepareFolder() {
  char path[] = "/tmp/sightline-gnome-XXXXXX";
  if (!::mkdtemp(path)) throw std::runtime_error("mkdtemp failed");
  folder_ = path;
  home_ = folder_ + "/home";
  runtimeDir_ = folder_ + "/run";
  for (const char* dir : {"/home", "/run", "/tmp", "/logs", "/home/.config", "/home/.cache",
                          "/home/.local/share/gnome-shell/extensions"}) {
    fs::create_directories(folder_ + dir);
  }
  // Off when systemd is not running (a container, a chroot): WirePlumber's Bluetooth monitor
  // watches logind's seats and quits when it cannot. Both configuration forms: 0.4 reads Lua
  // fragments, 0.5 reads SPA-JSON ones.
  const std::string config = home_ + "/.config/wireplumber";
  fs::create_directories(config + "/bluetooth.lua.d");
  fs::create_directories(config + "/wireplumber.conf.d");
  std::ofstream(config + "/bluetooth.lua.d/80-no-bluetooth.lua") << "bluez_monitor.enabled = false\n";
  std::ofstream(config + "/wireplumber.conf.d/80-no-bluetooth.conf")
      << "wireplumber.profiles = {\n  main = {\n    monitor.bluez = disabled\n"
         "    monitor.bluez.seat-monitoring = disabled\n  }\n}\n";
  for (const std::string& program : options_.programs) {
    const std::string copy = folder_ + "/bin/" + fs::path(program).filename().string();
    fs::create_directories(folder_ + "/bin");
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    programCopies_.emplace_back(program, copy);
  }
  chownTree(folder_, uid_, gid_);
  // XDG_RUNTIME_DIR must be the user's alone.
  fs::permissions(runtimeDir_, fs::perms::owner_all, fs::perm_options::replace);

  // Xwayland listens in /tmp/.X11-unix; where nothing made that folder (tmpfiles does at boot),
  // an unprivileged mutter cannot, and the shell dies with its Xwayland.
  if (::mkdir(kX11SocketFolder.c_str(), 01777) == 0) {
    madeX11SocketFolder_ = true;
    ::chmod(kX11SocketFolder.c_str(), 01777);  // the umask took the bits for others
  }
}

std::vector<std::string> GnomeSession::baseEnvironment() const {
  return {std::string("PATH=") + kStandardPath,
          "LANG=C.UTF-8",
          "HOME=" + home_,
          "XDG_RUNTIME_DIR=" + runtimeDir_,
          "XDG_CONFIG_HOME=" + home_ + "/.config",
          "XDG_DATA_HOME=" + home_ + "/.local/share",
          "XDG_CACHE_HOME=" + home_ + "/.cache",
          "TMPDIR=" + folder_ + "/tmp",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtimeDir_ + "/bus",
          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + runtimeDir_ + "/system-bus",
          "XDG_SESSION_TYPE=wayland",
          "XDG_CURRENT_DESKTOP=GNOME"};
}

std::vector<std::string> GnomeSession::environment() const {
  std::vector<std::string> env = baseEnvironment();
  env.push_back("WAYLAND_DISPLAY=wayland-0");
  if (!display_.empty()) {
    env.push_back("DISPLAY=" + display_);
    env.push_back("XAUTHORITY=" + xauthority_);
  }
  return env;
}

GnomeSession::Command GnomeSession::asUser(const std::vector<std::string>& argv) const {
  Command command;
  if (::geteuid() == 0) {
    command.program = "/usr/bin/setpriv";
    command.arguments = {"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                         "--clear-groups", "--", "/usr/bin/env"};
  } else {
    command.program = "/usr/bin/env";
  }
  command.arguments.push_back("-i");
  for (const std::string& entry : environment()) command.arguments.push_back(entry);
  for (const std::string& argument : argv) {
    const auto copied = std::find_if(programCopies_.begin(), programCopies_.end(),
                                     [&](const auto& pair) { return pair.first == argument; });
    command.arguments.push_back(copied != programCopies_.end() ? copied->second : argument);
  }
  return command;
}

std::unique_ptr<ChildProcess> GnomeSession::start(const std::vector<std::string>& argv) const {
  const Command command = asUser(argv);
  return std::make_unique<ChildProcess>(command.program, command.arguments);
}

GnomeSession::Result GnomeSession::runAsUser(const std::vector<std::string>& argv,
                                             std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  auto process = start(argv);
  process->closeStdin();
  Result result;
  result.output = process->readRestOfStdout(timeout);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (const auto status = process->waitForExit(std::max(left, 0ms))) {
    result.status = *status;
  } else {
    process->kill(SIGKILL);
    process->waitForExit(5s);
  }
  result.errors = process->stderrText();
  return result;
}

GnomeSession::Daemon& GnomeSession::spawnDaemon(const std::string& name,
                                                 const std::vector<std::string>& argv) {
  Daemon daemon;
  daemon.name = name;
  // A restarted daemon gets a log of its own: "gnome-shell.log", "gnome-shell.2.log", ...
  const auto earlier = std::count_if(daemons_.begin(), daemons_.end(),
                                     [&](const Daemon& d) { return d.name == name; });
  daemon.log = folder_ + "/logs/" + name +
               (earlier ? "." + std::to_string(earlier + 1) : std::string()) + ".log";
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> env = baseEnvironment();
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  const int log = ::open(daemon.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || devnull < 0) throw std::runtime_error("cannot open the log of " + name);
  const bool switchUser = ::geteuid() == 0;
  const std::string home = home_;

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A process group of its own, so that the daemon ends with all it started.
    ::setsid();
    ::dup2(devnull, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    if (switchUser && (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 ||
                       ::setresuid(uid_, uid_, uid_) != 0)) {
      ::_exit(126);
    }
    if (::chdir(home.c_str()) != 0) ::_exit(126);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(log);
  ::close(devnull);
  daemon.pid = pid;
  daemons_.push_back(std::move(daemon));
  return daemons_.back();
}

GnomeSession::Daemon* GnomeSession::daemon(const std::string& name) {
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

const GnomeSession::Daemon* GnomeSession::daemon(const std::string& name) const {
  return const_cast<GnomeSession*>(this)->daemon(name);
}

bool GnomeSession::running(const Daemon& daemon) const {
  if (daemon.status) return false;
  int status = 0;
  if (::waitpid(daemon.pid, &status, WNOHANG) != daemon.pid) return true;
  daemon.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

void GnomeSession::requireRunning(const std::string& name) {
  Daemon* found = daemon(name);
  if (found && !running(*found)) {
    throw std::runtime_error(name + " quit while the session started:\n" + daemonLogs());
  }
}

void GnomeSession::stopDaemon(Daemon& daemon) {
  if (daemon.status) return;
  ::kill(-daemon.pid, SIGKILL);
  int status = 0;
  if (::waitpid(daemon.pid, &status, 0) == daemon.pid) {
    daemon.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    daemon.status = -1;
  }
}

std::string GnomeSession::log(const std::string& daemonName) const {
  const Daemon* found = daemon(daemonName);
  return found ? readFile(found->log) : std::string();
}

std::string GnomeSession::daemonLogs() const {
  std::string text;
  for (const Daemon& daemon : daemons_) {
    const bool runs = running(daemon);
    text += "  " + daemon.name +
            (runs ? std::string(" runs") : " ended with status " + std::to_string(*daemon.status)) +
            ", the end of its log:\n" + lastLines(readFile(daemon.log), 25);
  }
  return text;
}

void GnomeSession::waitForSocket(const std::string& name, const std::string& path) {
  const auto deadline = Clock::now() + kDaemonStartTimeout;
  while (!socketAccepts(path)) {
    requireRunning(name);
    if (Clock::now() > deadline) {
      throw std::runtime_error(name + " did not open " + path + ":\n" + daemonLogs());
    }
    std::this_thread::sleep_for(20ms);
  }
}

void GnomeSession::startBuses() {
  // GNOME Shell asks logind for its seat when /run/systemd/seats exists, and quits when no
  // system bus answers; a bus of the session's own answers (with "no such service").
  spawnDaemon("system-bus", {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + runtimeDir_ + "/system-bus"});
  waitForSocket("system-bus", runtimeDir_ + "/system-bus");
  spawnDaemon("session-bus", {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--address=unix:path=" + runtimeDir_ + "/bus"});
  waitForSocket("session-bus", runtimeDir_ + "/bus");
}

void GnomeSession::startPipeWire() {
  spawnDaemon("pipewire", {"/usr/bin/pipewire"});
  waitForSocket("pipewire", runtimeDir_ + "/pipewire-0");
  spawnDaemon("wireplumber", {"/usr/bin/wireplumber"});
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
  const fs::path extensions = home_ + "/.local/share/gnome-shell/extensions";
  for (const std::string& source : options_.extraExtensions) {
    const nlohmann::json metadata =
        nlohmann::json::parse(readFile(fs::path(source) / "metadata.json"), nullptr, false);
    if (!metadata.is_object() || !metadata.contains("uuid") || !metadata["uuid"].is_string()) {
      throw std::runtime_error("no extension uuid in " + source + "/metadata.json");
    }
    const std::string uuid = metadata["uuid"];
    fs::copy(source, extensions / uuid, fs::copy_options::recursive);
    chownTree(extensions / uuid, uid_, gid_);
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
  const Daemon& shell = spawnDaemon(
      "gnome-shell",
      {"/usr/bin/gnome-shell", "--headless", "--wayland", "--virtual-monitor", size});
  shellPids_.push_back(shell.pid);
}

void GnomeSession::waitForShell() {
  const auto deadline = Clock::now() + kShellStartTimeout;
  const auto timedOut = [&](const std::string& what) {
    if (Clock::now() < deadline) return;
    throw std::runtime_error("gnome-shell did not " + what + " within " +
                             std::to_string(kShellStartTimeout.count()) + " s:\n" + daemonLogs());
  };
  // The daemons that run now must keep running (PipeWire may have been killed by a test
  // before the shell is restarted).
  std::vector<std::string> required = {"gnome-shell"};
  for (const Daemon& daemon : daemons_) {
    if (daemon.name != "gnome-shell" && running(daemon)) required.push_back(daemon.name);
  }
  const auto requireDaemons = [&] {
    for (const std::string& name : required) requireRunning(name);
  };

  // Xwayland, which the shell starts with it: its display and authority file.
  while (xwaylandPid_ < 0) {
    requireDaemons();
    for (const pid_t pid : remainingProcesses()) {
      const std::vector<std::string> args = procEntries(pid, "cmdline");
      if (args.empty() || fs::path(args[0]).filename() != "Xwayland") continue;
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].starts_with(":")) display_ = args[i];
        if (args[i] == "-auth" && i + 1 < args.size()) xauthority_ = args[i + 1];
      }
      xwaylandPid_ = pid;
    }
    timedOut("start Xwayland");
    std::this_thread::sleep_for(50ms);
  }
  if (display_.empty() || xauthority_.empty()) {
    throw std::runtime_error("Xwayland runs without a display or authority file:\n" + daemonLogs());
  }

  // The shell on the bus, or the object asked for (an extension's, which the shell exports only
  // once its start is complete).
  const auto [name, path] = options_.waitForObject.value_or(
      std::pair<std::string, std::string>{"org.gnome.Shell", "/org/gnome/Shell"});
  for (;;) {
    requireDaemons();
    const Result introspection =
        runAsUser({"gdbus", "introspect", "--session", "--dest", name, "--object-path", path}, 10s);
    // An object that is not there introspects as a node with the standard interfaces at most.
    std::istringstream lines(introspection.output);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("interface ");
      if (at != std::string::npos &&
          line.compare(at + 10, std::strlen("org.freedesktop.DBus."), "org.freedesktop.DBus.") != 0) {
        return;
      }
    }
    timedOut("show " + path + " on " + name);
    std::this_thread::sleep_for(100ms);
  }
}

pid_t GnomeSession::shellPid() const {
  const Daemon* shell = daemon("gnome-shell");
  return shell && !shell->status ? shell->pid : -1;
}

pid_t GnomeSession::pipeWirePid() const {
  const Daemon* pipewire = daemon("pipewire");
  return pipewire && !pipewire->status ? pipewire->pid : -1;
}

pid_t GnomeSession::wirePlumberPid() const {
  const Daemon* wireplumber = daemon("wireplumber");
  return wireplumber && !wireplumber->status ? wireplumber->pid : -1;
}

void GnomeSession::killShell() {
  if (Daemon* shell = daemon("gnome-shell")) stopDaemon(*shell);
  // Xwayland and the shell's other helpers are in its process group; wait until they are gone.
  const auto deadline = Clock::now() + 10s;
  while (xwaylandPid_ > 0 && processState(xwaylandPid_).live && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  xwaylandPid_ = -1;
  display_.clear();
  xauthority_.clear();
  removeXwaylandFiles();
}

void GnomeSession::restartShell() {
  killShell();
  startShell();
  waitForShell();
}

void GnomeSession::killPipeWire() {
  if (Daemon* pipewire = daemon("pipewire")) stopDaemon(*pipewire);
}

std::vector<pid_t> GnomeSession::remainingProcesses() const {
  if (runtimeDir_.empty()) return {};
  const std::string mark = "XDG_RUNTIME_DIR=" + runtimeDir_;
  std::vector<pid_t> found;
  for (const pid_t pid : allProcesses()) {
    if (pid == ::getpid()) continue;
    const ProcessState state = processState(pid);
    if (!state.live || state.uid != uid_) continue;
    const std::vector<std::string> env = procEntries(pid, "environ");
    const std::vector<std::string> args = procEntries(pid, "cmdline");
    const bool namesFolder = std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
      return arg.find(folder_ + "/") != std::string::npos;
    });
    if (namesFolder || std::find(env.begin(), env.end(), mark) != env.end()) found.push_back(pid);
  }
  return found;
}

// Mutter makes Xwayland's lock files (/tmp/.X<N>-lock, holding the shell's pid) and sockets
// (/tmp/.X11-unix/X<N>) itself; a shell that is killed leaves them.
void GnomeSession::removeXwaylandFiles() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/tmp", error)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with(".X") || !name.ends_with("-lock")) continue;
    const std::string number = name.substr(2, name.size() - 2 - 5);
    if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit)) continue;
    const long owner = std::strtol(readFile(entry.path()).c_str(), nullptr, 10);
    if (std::find(shellPids_.begin(), shellPids_.end(), owner) == shellPids_.end()) continue;
    if (processState(static_cast<pid_t>(owner)).live) continue;
    const std::string socket = kX11SocketFolder + "/X" + number;
    struct stat info{};
    if (::lstat(socket.c_str(), &info) == 0 && info.st_uid == uid_) ::unlink(socket.c_str());
    ::unlink(entry.path().c_str());
  }
}

void GnomeSession::end() {
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) stopDaemon(*it);
  // What the buses started for the session and what the tests started as its user.
  const auto deadline = Clock::now() + 10s;
  for (std::vector<pid_t> left = remainingProcesses(); !left.empty() && Clock::now() < deadline;
       left = remainingProcesses()) {
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(20ms);
  }
  removeXwaylandFiles();
  if (madeX11SocketFolder_) ::rmdir(kX11SocketFolder.c_str());  // only when no server uses it
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

}  // namespace testsupport

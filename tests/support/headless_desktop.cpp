#include "support/headless_desktop.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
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

// The user a desktop runs as when the tests run as root: nobody's ids, with no account needed.
constexpr uid_t kUnprivilegedUid = 65534;
constexpr gid_t kUnprivilegedGid = 65534;

constexpr auto kDaemonStartTimeout = 20s;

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

// Hands a file or a folder and everything in it to a user.
void chownTree(const fs::path& root, uid_t uid, gid_t gid) {
  if (::lchown(root.c_str(), uid, gid) != 0) {
    throw std::runtime_error("cannot hand " + root.string() + " to the session user: " +
                             std::strerror(errno));
  }
  if (!fs::is_directory(fs::symlink_status(root))) return;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0) {
      throw std::runtime_error("cannot hand " + entry.path().string() +
                               " to the session user: " + std::strerror(errno));
    }
  }
}

}  // namespace

HeadlessDesktop::HeadlessDesktop(const Setup& setup) : desktopName_(setup.desktopName) {
  const bool root = ::geteuid() == 0;
  uid_ = root ? kUnprivilegedUid : ::geteuid();
  gid_ = root ? kUnprivilegedGid : ::getegid();
  try {
    prepareFolder(setup);
  } catch (...) {
    // No destructor runs for an object whose constructor throws.
    end();
    throw;
  }
}

HeadlessDesktop::~HeadlessDesktop() { end(); }

std::string HeadlessDesktop::readText(const std::string& path) { return readFile(path); }

void HeadlessDesktop::prepareFolder(const Setup& setup) {
  std::string path = "/tmp/" + setup.folderPrefix + "-XXXXXX";
  if (!::mkdtemp(path.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = path;
  home_ = folder_ + "/home";
  runtimeDir_ = folder_ + "/run";
  for (const char* dir : {"/home", "/run", "/tmp", "/logs", "/home/.config", "/home/.cache",
                          "/home/.local/share"}) {
    fs::create_directories(folder_ + dir);
  }
  for (const std::string& dir : setup.homeFolders) fs::create_directories(home_ + "/" + dir);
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
  for (const std::string& program : setup.programs) {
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
  // an unprivileged compositor cannot, and dies with its Xwayland.
  if (::mkdir(kX11SocketFolder.c_str(), 01777) == 0) {
    madeX11SocketFolder_ = true;
    ::chmod(kX11SocketFolder.c_str(), 01777);  // the umask took the bits for others
  }
}

void HeadlessDesktop::handToUser(const std::string& path) const { chownTree(path, uid_, gid_); }

std::string HeadlessDesktop::programCopy(const std::string& program) const {
  const auto copied = std::find_if(programCopies_.begin(), programCopies_.end(),
                                   [&](const auto& pair) { return pair.first == program; });
  return copied != programCopies_.end() ? copied->second : program;
}

std::vector<std::string> HeadlessDesktop::baseEnvironment() const {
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
          "XDG_CURRENT_DESKTOP=" + desktopName_};
}

std::vector<std::string> HeadlessDesktop::environment() const {
  std::vector<std::string> env = baseEnvironment();
  env.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
  if (!display_.empty()) env.push_back("DISPLAY=" + display_);
  if (!xauthority_.empty()) env.push_back("XAUTHORITY=" + xauthority_);
  return env;
}

HeadlessDesktop::Command HeadlessDesktop::asUser(const std::vector<std::string>& argv) const {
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
  for (const std::string& argument : argv) command.arguments.push_back(programCopy(argument));
  return command;
}

std::unique_ptr<ChildProcess> HeadlessDesktop::start(const std::vector<std::string>& argv) const {
  const Command command = asUser(argv);
  return std::make_unique<ChildProcess>(command.program, command.arguments);
}

std::unique_ptr<ChildProcess> HeadlessDesktop::startChromium(const std::string& title) const {
  return startChromiumOnPage("<!doctype html><html><head><title>" + title +
                             "</title></head><body><h1>call</h1></body></html>\n");
}

std::unique_ptr<ChildProcess> HeadlessDesktop::startChromiumOnPage(const std::string& html) const {
  std::string profile = folder_ + "/tmp/chromium-XXXXXX";
  if (!::mkdtemp(profile.data())) throw std::runtime_error("mkdtemp failed");
  handToUser(profile);
  const std::string page = profile + ".html";
  std::ofstream(page) << html;
  ::chmod(page.c_str(), 0644);
  return start({"chromium", "--ozone-platform=wayland", "--no-sandbox", "--disable-gpu",
                "--user-data-dir=" + profile, "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-features=Translate",
                "file://" + page});
}

HeadlessDesktop::Result HeadlessDesktop::runAsUser(const std::vector<std::string>& argv,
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

HeadlessDesktop::Daemon& HeadlessDesktop::spawnDaemon(
    const std::string& name, const std::vector<std::string>& argv,
    const std::vector<std::string>& extraEnvironment) {
  Daemon daemon;
  daemon.name = name;
  // A restarted daemon gets a log of its own: "gnome-shell.log", "gnome-shell.2.log", ...
  const auto earlier = std::count_if(daemons_.begin(), daemons_.end(),
                                     [&](const Daemon& d) { return d.name == name; });
  daemon.log = folder_ + "/logs/" + name +
               (earlier ? "." + std::to_string(earlier + 1) : std::string()) + ".log";
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> env = baseEnvironment();
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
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

HeadlessDesktop::Daemon& HeadlessDesktop::spawnCompositor(
    const std::string& name, const std::vector<std::string>& argv,
    const std::vector<std::string>& extraEnvironment) {
  Daemon& compositor = spawnDaemon(name, argv, extraEnvironment);
  compositorPids_.push_back(compositor.pid);
  return compositor;
}

HeadlessDesktop::Daemon* HeadlessDesktop::daemon(const std::string& name) {
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

const HeadlessDesktop::Daemon* HeadlessDesktop::daemon(const std::string& name) const {
  return const_cast<HeadlessDesktop*>(this)->daemon(name);
}

bool HeadlessDesktop::running(const Daemon& daemon) const {
  if (daemon.status) return false;
  int status = 0;
  if (::waitpid(daemon.pid, &status, WNOHANG) != daemon.pid) return true;
  daemon.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

pid_t HeadlessDesktop::daemonPid(const std::string& name) const {
  const Daemon* found = daemon(name);
  return found && !found->status ? found->pid : -1;
}

std::vector<std::string> HeadlessDesktop::runningDaemons() const {
  std::vector<std::string> names;
  for (const Daemon& daemon : daemons_) {
    if (running(daemon)) names.push_back(daemon.name);
  }
  return names;
}

void HeadlessDesktop::requireRunning(const std::string& name) {
  Daemon* found = daemon(name);
  if (found && !running(*found)) {
    throw std::runtime_error(name + " quit while the session started:\n" + daemonLogs());
  }
}

void HeadlessDesktop::stopDaemon(Daemon& daemon) {
  if (daemon.status) return;
  ::kill(-daemon.pid, SIGKILL);
  int status = 0;
  if (::waitpid(daemon.pid, &status, 0) == daemon.pid) {
    daemon.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    daemon.status = -1;
  }
}

std::string HeadlessDesktop::log(const std::string& daemonName) const {
  const Daemon* found = daemon(daemonName);
  return found ? readFile(found->log) : std::string();
}

std::string HeadlessDesktop::logFile(const std::string& daemonName) const {
  const Daemon* found = daemon(daemonName);
  return found ? found->log : std::string();
}

std::string HeadlessDesktop::daemonLogs() const {
  std::string text;
  for (const Daemon& daemon : daemons_) {
    const bool runs = running(daemon);
    text += "  " + daemon.name +
            (runs ? std::string(" runs") : " ended with status " + std::to_string(*daemon.status)) +
            ", the end of its log:\n" + lastLines(readFile(daemon.log), 25);
  }
  return text;
}

void HeadlessDesktop::waitForSocket(const std::string& name, const std::string& path) {
  const auto deadline = Clock::now() + kDaemonStartTimeout;
  while (!socketAccepts(path)) {
    requireRunning(name);
    if (Clock::now() > deadline) {
      throw std::runtime_error(name + " did not open " + path + ":\n" + daemonLogs());
    }
    std::this_thread::sleep_for(20ms);
  }
}

void HeadlessDesktop::startBuses() {
  // GNOME Shell asks logind for its seat when /run/systemd/seats exists, and quits when no
  // system bus answers; no compositor of a test may reach the machine's. A bus of the desktop's
  // own answers (with "no such service").
  spawnDaemon("system-bus", {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + runtimeDir_ + "/system-bus"});
  waitForSocket("system-bus", runtimeDir_ + "/system-bus");
  spawnDaemon("session-bus", {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--address=unix:path=" + runtimeDir_ + "/bus"});
  waitForSocket("session-bus", runtimeDir_ + "/bus");
}

void HeadlessDesktop::startPipeWire() {
  spawnDaemon("pipewire", {"/usr/bin/pipewire"});
  waitForSocket("pipewire", runtimeDir_ + "/pipewire-0");
  spawnDaemon("wireplumber", {"/usr/bin/wireplumber"});
}

void HeadlessDesktop::killPipeWire() {
  if (Daemon* pipewire = daemon("pipewire")) stopDaemon(*pipewire);
}

bool HeadlessDesktop::findXwayland() {
  for (const pid_t pid : remainingProcesses()) {
    const std::vector<std::string> args = procEntries(pid, "cmdline");
    if (args.empty() || fs::path(args[0]).filename() != "Xwayland") continue;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i].starts_with(":")) display_ = args[i];
      if (args[i] == "-auth" && i + 1 < args.size()) xauthority_ = args[i + 1];
    }
    xwaylandPid_ = pid;
    return true;
  }
  return false;
}

bool HeadlessDesktop::exportsObject(const std::string& busName, const std::string& path) const {
  const Result introspection = runAsUser(
      {"gdbus", "introspect", "--session", "--dest", busName, "--object-path", path}, 10s);
  std::istringstream lines(introspection.output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("interface ");
    if (at != std::string::npos &&
        line.compare(at + 10, std::strlen("org.freedesktop.DBus."), "org.freedesktop.DBus.") != 0) {
      return true;
    }
  }
  return false;
}

void HeadlessDesktop::waitForCompositor(const std::string& compositor,
                                        std::chrono::seconds timeout,
                                        const std::vector<StartStep>& steps) {
  const auto deadline = Clock::now() + timeout;
  // The daemons that run now must keep running (PipeWire may have been killed by a test before
  // the compositor is restarted).
  std::vector<std::string> required = runningDaemons();
  if (std::find(required.begin(), required.end(), compositor) == required.end()) {
    required.push_back(compositor);
  }
  for (const StartStep& step : steps) {
    for (;;) {
      for (const std::string& name : required) requireRunning(name);
      if (step.done()) break;
      if (Clock::now() >= deadline) {
        throw std::runtime_error(compositor + " did not " + step.what + " within " +
                                 std::to_string(timeout.count()) + " s:\n" + daemonLogs());
      }
      std::this_thread::sleep_for(step.poll);
    }
  }
}

void HeadlessDesktop::killCompositor(const std::string& name) {
  if (Daemon* compositor = daemon(name)) stopDaemon(*compositor);
  // Xwayland and the compositor's other helpers are in its process group; wait until they are
  // gone.
  const auto deadline = Clock::now() + 10s;
  while (xwaylandPid_ > 0 && processState(xwaylandPid_).live && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  xwaylandPid_ = -1;
  display_.clear();
  xauthority_.clear();
  removeXwaylandFiles();
}

std::vector<pid_t> HeadlessDesktop::remainingProcesses() const {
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

// Mutter and KWin make Xwayland's lock files (/tmp/.X<N>-lock, holding the compositor's pid) and
// sockets (/tmp/.X11-unix/X<N>) themselves; a compositor that is killed leaves them.
void HeadlessDesktop::removeXwaylandFiles() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/tmp", error)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with(".X") || !name.ends_with("-lock")) continue;
    const std::string number = name.substr(2, name.size() - 2 - 5);
    if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit)) continue;
    const long owner = std::strtol(readFile(entry.path()).c_str(), nullptr, 10);
    if (std::find(compositorPids_.begin(), compositorPids_.end(), owner) == compositorPids_.end()) {
      continue;
    }
    if (processState(static_cast<pid_t>(owner)).live) continue;
    const std::string socket = kX11SocketFolder + "/X" + number;
    struct stat info{};
    if (::lstat(socket.c_str(), &info) == 0 && info.st_uid == uid_) ::unlink(socket.c_str());
    ::unlink(entry.path().c_str());
  }
}

void HeadlessDesktop::end() {
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) stopDaemon(*it);
  // What the buses started for the desktop and what the tests started as its user.
  const auto deadline = Clock::now() + 10s;
  for (std::vector<pid_t> left = remainingProcesses(); !left.empty() && Clock::now() < deadline;
       left = remainingProcesses()) {
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(20ms);
  }
  removeXwaylandFiles();
  if (madeX11SocketFolder_) ::rmdir(kX11SocketFolder.c_str());  // only when no server uses it
  madeX11SocketFolder_ = false;
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

}  // namespace testsupport

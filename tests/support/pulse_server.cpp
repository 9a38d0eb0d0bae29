#include "support/pulse_server.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>
#include <unistd.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// The last `count` lines of a log, each indented.
std::string lastLines(const std::string& log, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream stream(log);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string text;
  for (std::size_t i = first; i < lines.size(); ++i) text += "    " + lines[i] + "\n";
  return text;
}

}  // namespace

RecordingOptions applicationRecorder(const std::string& appId, const std::string& name) {
  RecordingOptions options;
  options.properties = {{"application.id", appId}, {"application.name", name}};
  return options;
}

std::vector<RecordingOptions> recordersThatCaptureNoMicrophone() {
  RecordingOptions corked = applicationRecorder("org.example.Corked", "Corked");
  corked.corked = true;
  RecordingOptions monitor = applicationRecorder("org.example.Monitor", "Monitor");
  monitor.source = "speakers.monitor";
  RecordingOptions meter = applicationRecorder("org.example.Meter", "Meter");
  meter.peakDetect = true;
  return {corked, monitor, meter};
}

PulseServer::PulseServer(SoundServerKind kind) : kind_(kind) {
  char dir[] = "/tmp/earshot-pulse-XXXXXX";
  if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  runtimeDir_ = dir;
  // Both servers put their socket into PULSE_RUNTIME_PATH.
  address_ = "unix:" + runtimeDir_ + "/native";
  try {
    if (kind_ == SoundServerKind::pipewire) startPipeWireGraph();
    start();
  } catch (...) {
    // No destructor runs for a server that failed to start: end what was started here.
    end();
    throw;
  }
}

PulseServer::~PulseServer() { end(); }

void PulseServer::end() {
  kill();
  while (!graph_.empty()) graph_.pop_back();
  std::error_code ignored;
  std::filesystem::remove_all(runtimeDir_, ignored);
}

std::vector<std::string> PulseServer::environment() const {
  // A private home and configuration directory: the user's own sound settings stay out, and
  // WirePlumber reads the configuration written for it there.
  std::vector<std::string> env = {"PULSE_SERVER=" + address_, "PULSE_RUNTIME_PATH=" + runtimeDir_,
                                  "XDG_RUNTIME_DIR=" + runtimeDir_, "HOME=" + runtimeDir_,
                                  "XDG_CONFIG_HOME=" + runtimeDir_ + "/config"};
  if (!busAddress_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  return env;
}

PulseServer::Daemon PulseServer::startDaemon(const std::string& program,
                                             const std::vector<std::string>& arguments) const {
  return {std::filesystem::path(program).filename(),
          std::make_unique<ChildProcess>(program, arguments, environment())};
}

// WirePlumber's Bluetooth monitor loads its logind module, which watches systemd-logind's seats;
// where systemd does not run (a container, a chroot, some CI machines) that watch cannot start
// and WirePlumber quits ("failed to start systemd logind monitor"). The tests use no Bluetooth,
// so the monitor is switched off; this fragment sorts before the one that enables it.
void PulseServer::writeWirePlumberConfig() const {
  const std::filesystem::path dir = runtimeDir_ + "/config/wireplumber/bluetooth.lua.d";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "80-no-bluetooth.lua") << "bluez_monitor.enabled = false\n";
}

void PulseServer::startPipeWireGraph() {
  busAddress_ = "unix:path=" + runtimeDir_ + "/bus";
  graph_.push_back(startDaemon("/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile",
                                                        "--address=" + busAddress_,
                                                        "--print-address"}));
  if (!graph_.back().process->readLine(10s)) {
    throw std::runtime_error("dbus-daemon did not start:\n" + daemonLogs());
  }
  graph_.push_back(startDaemon("/usr/bin/pipewire", {}));
  const std::string socket = runtimeDir_ + "/pipewire-0";
  if (!waitFor([&] { return ::access(socket.c_str(), F_OK) == 0; }, 10s)) {
    throw std::runtime_error("pipewire did not start:\n" + daemonLogs());
  }
  writeWirePlumberConfig();
  graph_.push_back(startDaemon("/usr/bin/wireplumber", {}));
}

std::vector<const PulseServer::Daemon*> PulseServer::daemons() const {
  std::vector<const Daemon*> all;
  for (const Daemon& daemon : graph_) all.push_back(&daemon);
  if (daemon_.process) all.push_back(&daemon_);
  return all;
}

void PulseServer::requireDaemonsRunning() const {
  for (const Daemon* daemon : daemons()) {
    if (daemon->process->waitForExit(0ms)) {
      throw std::runtime_error(daemon->name + " quit:\n" + daemonLogs());
    }
  }
}

std::string PulseServer::daemonLogs() const {
  std::string text;
  for (const Daemon* daemon : daemons()) {
    const std::optional<int> status = daemon->process->waitForExit(0ms);
    text += "  " + daemon->name +
            (status ? " ended with status " + std::to_string(*status) : std::string(" runs")) +
            ", its last log lines:\n" + lastLines(daemon->process->stderrText(), 20);
  }
  return text;
}

void PulseServer::start() {
  if (kind_ == SoundServerKind::pipewire) {
    daemon_ = startDaemon("/usr/bin/pipewire-pulse", {});
  } else {
    // Tests run as root here and in CI: --system=false keeps a per-user daemon anyway, and the
    // explicit module list (-n) loads no hardware drivers, no D-Bus and no autospawn lock.
    daemon_ = startDaemon(
        "/usr/bin/pulseaudio",
        {"-n", "--daemonize=no", "--system=false", "--disallow-exit", "--exit-idle-time=-1",
         "--use-pid-file=no", "--disable-shm=yes", "--log-level=error", "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + runtimeDir_ + "/native"});
  }
  if (!waitFor([this] { return recordingStreams().has_value(); }, 20s)) {
    const std::string logs = daemonLogs();
    daemon_.process.reset();
    throw std::runtime_error("the pulse server did not start:\n" + logs);
  }
  if (kind_ == SoundServerKind::pipewire) {
    loadModule("module-null-sink sink_name=mic media.class=Audio/Source/Virtual");
  } else {
    loadModule("module-null-source source_name=mic");
  }
  loadModule("module-null-sink sink_name=speakers");
  const std::string sourcesListed = "PULSE_SERVER=" + address_ +
                                    " timeout 5 pactl list short sources 2>/dev/null | "
                                    "grep -c -E '^[0-9]+\\s(mic|speakers\\.monitor)\\s' | "
                                    "grep -qx 2";
  if (!waitFor([&] { return std::system(sourcesListed.c_str()) == 0; }, 10s)) {
    throw std::runtime_error("the sound server lists no microphone:\n" + daemonLogs());
  }
  requireDaemonsRunning();
}

void PulseServer::loadModule(const std::string& arguments) const {
  const std::string command =
      "PULSE_SERVER=" + address_ + " timeout 10 pactl load-module " + arguments + " >/dev/null";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("cannot load " + arguments + ":\n" + daemonLogs());
  }
}

std::optional<PulseServer::RecordingStreams> PulseServer::recordingStreams() const {
  // LC_ALL=C: pactl writes its numbers in the locale's form, and a decimal comma is no JSON.
  const std::string command = "PULSE_SERVER=" + address_ +
                              " LC_ALL=C timeout 5 pactl --format=json list source-outputs"
                              " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) {
    output.append(buffer, read);
  }
  if (::pclose(pipe) != 0) return std::nullopt;
  const nlohmann::json listed = nlohmann::json::parse(output, nullptr, false);
  if (!listed.is_array()) return std::nullopt;
  RecordingStreams streams;
  for (const nlohmann::json& stream : listed) {
    // An unlinked stream's source is the invalid index.
    const auto source = stream.value("source", std::uint64_t{0xffffffff});
    if (source >= 0xffffffff) continue;
    ++streams.linked;
    if (!stream.value("corked", true)) ++streams.running;
  }
  return streams;
}

std::unique_ptr<ChildProcess> PulseServer::record(const RecordingOptions& options) {
  const bool plain = !options.corked && !options.peakDetect;
  const std::string program = plain ? "/usr/bin/parecord" : builtProgram("tools/pulse_record_stream");
  std::vector<std::string> arguments = {"--device=" + options.source};
  if (options.corked) arguments.push_back("--corked");
  if (options.peakDetect) arguments.push_back("--peak-detect");
  for (const auto& [key, value] : options.properties) {
    arguments.push_back("--property=" + key + "=" + value);
  }
  if (plain) arguments.push_back("/dev/null");
  return launchRecorder(program, arguments, {}, kRecorderTimeout, options.corked);
}

std::unique_ptr<ChildProcess> PulseServer::startRecorder(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& extraEnvironment, std::chrono::milliseconds timeout) {
  return launchRecorder(program, arguments, extraEnvironment, timeout, false);
}

std::unique_ptr<ChildProcess> PulseServer::launchRecorder(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& extraEnvironment, std::chrono::milliseconds timeout,
    bool staysCorked) {
  const RecordingStreams before = recordingStreams().value_or(RecordingStreams{});
  // The first entry of a name wins, so the extra ones go first.
  std::vector<std::string> env = extraEnvironment;
  const std::vector<std::string> serverEnvironment = environment();
  env.insert(env.end(), serverEnvironment.begin(), serverEnvironment.end());
  auto recorder = std::make_unique<ChildProcess>(program, arguments, env);
  const bool listed = waitFor(
      [&] {
        const auto now = recordingStreams();
        return now && now->linked > before.linked && (staysCorked || now->running > before.running);
      },
      timeout);
  if (!listed) {
    throw std::runtime_error(program + " did not appear on the server: " +
                             recorder->stderrText() + "\nthe server's daemons:\n" + daemonLogs());
  }
  return recorder;
}

void PulseServer::kill() { daemon_.process.reset(); }

void PulseServer::restart() {
  kill();
  start();
}

void PulseServer::freeze() {
  if (daemon_.process) daemon_.process->kill(SIGSTOP);
}

void PulseServer::thaw() {
  if (daemon_.process) daemon_.process->kill(SIGCONT);
}

}  // namespace testsupport

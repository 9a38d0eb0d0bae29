#include "support/pulse_server.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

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

PulseServer::PulseServer() {
  char dir[] = "/tmp/earshot-pulse-XXXXXX";
  if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  runtimeDir_ = dir;
  address_ = "unix:" + runtimeDir_ + "/native";
  start();
}

PulseServer::~PulseServer() {
  kill();
  std::error_code ignored;
  std::filesystem::remove_all(runtimeDir_, ignored);
}

std::vector<std::string> PulseServer::environment() const {
  return {"PULSE_SERVER=" + address_, "PULSE_RUNTIME_PATH=" + runtimeDir_,
          "XDG_RUNTIME_DIR=" + runtimeDir_, "HOME=" + runtimeDir_};
}

void PulseServer::start() {
  // Tests run as root here and in CI: --system=false keeps a per-user daemon anyway, and the
  // explicit module list (-n) loads no hardware drivers, no D-Bus and no autospawn lock.
  daemon_ = std::make_unique<ChildProcess>("/usr/bin/pulseaudio", std::vector<std::string>{ "-n", "--daemonize=no", "--system=false", "--disallow-exit",
                     "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                     "--log-level=error", "-L",
                     "module-native-protocol-unix auth-anonymous=1 socket=" + runtimeDir_ +
                         "/native",
                     "-L", "module-null-source source_name=mic", "-L",
                     "module-null-sink sink_name=speakers"},
                    environment());
  if (!waitFor([this] { return recordingCount() >= 0; }, 20s)) {
    daemon_.reset();
    throw std::runtime_error("pulseaudio did not start");
  }
}

int PulseServer::recordingCount() const {
  const std::string command = "PULSE_SERVER=" + address_ +
                              " timeout 5 pactl list short source-outputs 2>/dev/null; echo $?";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::vector<std::string> lines;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) lines.emplace_back(buffer);
  ::pclose(pipe);
  if (lines.empty() || std::atoi(lines.back().c_str()) != 0) return -1;
  return static_cast<int>(lines.size()) - 1;
}

std::unique_ptr<ChildProcess> PulseServer::record(const RecordingOptions& options) {
  const int before = recordingCount();
  const bool plain = !options.corked && !options.peakDetect;
  const std::string program = plain ? "/usr/bin/parecord" : builtProgram("tools/pulse_record_stream");
  std::vector<std::string> arguments = {"--device=" + options.source};
  if (options.corked) arguments.push_back("--corked");
  if (options.peakDetect) arguments.push_back("--peak-detect");
  for (const auto& [key, value] : options.properties) {
    arguments.push_back("--property=" + key + "=" + value);
  }
  if (plain) arguments.push_back("/dev/null");
  auto recorder = std::make_unique<ChildProcess>(program, arguments, environment());
  if (!waitFor([&] { return recordingCount() > before; }, 10s)) {
    throw std::runtime_error("recorder did not appear on the server");
  }
  return recorder;
}

void PulseServer::kill() { daemon_.reset(); }

void PulseServer::restart() {
  kill();
  start();
}

void PulseServer::freeze() {
  if (daemon_) daemon_->kill(SIGSTOP);
}

void PulseServer::thaw() {
  if (daemon_) daemon_->kill(SIGCONT);
}

}  // namespace testsupport

#include "support/pipewire_daemon.hpp"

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

PipeWireDaemon::PipeWireDaemon() {
  char dir[] = "/tmp/sightline-pipewire-XXXXXX";
  if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  runtimeDir_ = dir;
  busAddress_ = "unix:path=" + runtimeDir_ + "/bus";
  try {
    daemons_.push_back(startDaemon("/usr/bin/dbus-daemon", {"--session", "--nofork",
                                                            "--nopidfile",
                                                            "--address=" + busAddress_,
                                                            "--print-address"}));
    if (!daemons_.back().process->readLine(10s)) {
      throw std::runtime_error("dbus-daemon did not start:\n" + daemonLogs());
    }
    daemons_.push_back(startDaemon("/usr/bin/pipewire", {}));
    if (!waitFor([&] { return ::access(socketPath().c_str(), F_OK) == 0; }, 10s)) {
      throw std::runtime_error("pipewire did not start:\n" + daemonLogs());
    }
    writeWirePlumberConfig();
    daemons_.push_back(startDaemon("/usr/bin/wireplumber", {}));
    // WirePlumber's policy runs once its second connection, the one it exports objects on, is up.
    const bool ready = waitFor(
        [&] { return dump().find("\"WirePlumber [export]\"") != std::string::npos; }, 20s);
    if (!ready) throw std::runtime_error("wireplumber did not start:\n" + daemonLogs());
  } catch (...) {
    end();
    throw;
  }
}

PipeWireDaemon::~PipeWireDaemon() { end(); }

void PipeWireDaemon::end() {
  while (!daemons_.empty()) daemons_.pop_back();  // WirePlumber first, the bus last
  std::error_code ignored;
  std::filesystem::remove_all(runtimeDir_, ignored);
}

std::vector<std::string> PipeWireDaemon::environment() const {
  return {"XDG_RUNTIME_DIR=" + runtimeDir_, "PIPEWIRE_RUNTIME_DIR=" + runtimeDir_,
          "HOME=" + runtimeDir_, "XDG_CONFIG_HOME=" + runtimeDir_ + "/config",
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "PIPEWIRE_REMOTE=pipewire-0"};
}

PipeWireDaemon::Daemon PipeWireDaemon::startDaemon(
    const std::string& program, const std::vector<std::string>& arguments) const {
  return {std::filesystem::path(program).filename(),
          std::make_unique<ChildProcess>(program, arguments, environment())};
}

// Where systemd does not run, WirePlumber's Bluetooth monitor cannot watch logind and WirePlumber
// quits; the tests use no Bluetooth, no sound card and no camera, so every device monitor is
// off. These fragments sort after the ones that enable them.
void PipeWireDaemon::writeWirePlumberConfig() const {
  const std::filesystem::path config = runtimeDir_ + "/config/wireplumber";
  std::filesystem::create_directories(config / "bluetooth.lua.d");
  std::filesystem::create_directories(config / "main.lua.d");
  std::ofstream(config / "bluetooth.lua.d/80-no-bluetooth.lua") << "bluez_monitor.enabled = false\n";
  std::ofstream(config / "main.lua.d/80-no-devices.lua")
      << "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
         "libcamera_monitor.enabled = false\n";
}

std::string PipeWireDaemon::dump() const {
  std::string command;
  for (const std::string& entry : environment()) command += entry + " ";
  command += "timeout 5 pw-dump 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) {
    output.append(buffer, read);
  }
  if (::pclose(pipe) != 0) return {};
  return output;
}

std::optional<uint32_t> PipeWireDaemon::nodeNamed(const std::string& name,
                                                  std::chrono::milliseconds timeout) const {
  std::optional<uint32_t> found;
  waitFor(
      [&] {
        const nlohmann::json objects = nlohmann::json::parse(dump(), nullptr, false);
        if (!objects.is_array()) return false;
        for (const nlohmann::json& object : objects) {
          if (object.value("type", "") != "PipeWire:Interface:Node") continue;
          const nlohmann::json props = object.value("info", nlohmann::json::object())
                                           .value("props", nlohmann::json::object());
          if (props.value("node.name", "") == name) {
            found = object.value("id", uint32_t{0});
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

bool PipeWireDaemon::lists(uint32_t id) const {
  const nlohmann::json objects = nlohmann::json::parse(dump(), nullptr, false);
  if (!objects.is_array()) return false;
  for (const nlohmann::json& object : objects) {
    if (object.value("id", uint32_t{0xffffffff}) == id) return true;
  }
  return false;
}

void PipeWireDaemon::killPipeWire() {
  for (Daemon& daemon : daemons_) {
    if (daemon.name == "pipewire") daemon.process.reset();
  }
}

std::string PipeWireDaemon::daemonLogs() const {
  std::string text;
  for (const Daemon& daemon : daemons_) {
    if (!daemon.process) continue;
    const std::optional<int> status = daemon.process->waitForExit(0ms);
    text += "  " + daemon.name +
            (status ? " ended with status " + std::to_string(*status) : std::string(" runs")) +
            ", its last log lines:\n" + lastLines(daemon.process->stderrText(), 20);
  }
  return text;
}

}  // namespace testsupport

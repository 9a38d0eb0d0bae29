#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/child_process.hpp"

namespace testsupport {

// What a recorder records from and how it presents itself.
struct RecordingOptions {
  std::string source = "mic";  // "mic" (a null source) or "speakers.monitor" (a sink's monitor)
  std::map<std::string, std::string> properties;  // e.g. application.id, application.name
  bool corked = false;      // starts corked and stays so
  bool peakDetect = false;  // a level meter: peak-detect stream as volume controls open
};

// A recorder that presents itself as an application: an app id and a name.
RecordingOptions applicationRecorder(const std::string& appId, const std::string& name);
// Recorders with an application identity that capture no microphone: a corked stream, one that
// records a sink's monitor, and a level meter.
std::vector<RecordingOptions> recordersThatCaptureNoMicrophone();

enum class SoundServerKind {
  pulseaudio,  // the PulseAudio daemon
  pipewire,    // PipeWire with WirePlumber and its pulse server, on a private session bus
};

// A private sound server that speaks the PulseAudio protocol, for one test: its own runtime
// directory and socket, no autospawn, a virtual source "mic" as the microphone and a null sink
// "speakers" whose monitor is not one. Its diagnostics stay out of the test output unless a
// daemon fails: then the error names the daemon and shows its log. Ended with the object.
class PulseServer {
 public:
  explicit PulseServer(SoundServerKind kind = SoundServerKind::pulseaudio);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // "unix:<socket path>"
  const std::string& address() const { return address_; }
  // {"PULSE_SERVER=..."} plus a private runtime directory, for client processes.
  std::vector<std::string> environment() const;
  pid_t pid() const { return daemon_.process ? daemon_.process->pid() : -1; }

  // Starts a recording client; plain recorders are `parecord`, corked and level-meter streams
  // come from the project's own pulse_record_stream tool. Returns once the server lists it in
  // the state asked for (linked, and running unless corked); the recorder ends with the
  // returned process object.
  std::unique_ptr<ChildProcess> record(const RecordingOptions& options);
  // How long a recorder may take to show on the server.
  static constexpr std::chrono::milliseconds kRecorderTimeout = std::chrono::seconds(10);
  // Starts any program that records (a real recorder, a launcher script, a browser) in the
  // server's environment plus `environment`, and returns once the server lists one more
  // running recording stream, or throws after `timeout`.
  std::unique_ptr<ChildProcess> startRecorder(const std::string& program,
                                              const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment = {},
                                              std::chrono::milliseconds timeout = kRecorderTimeout);

  // Ends the pulse server as a crash would.
  void kill();
  // Starts a new pulse server on the same socket.
  void restart();
  // Freezes the pulse server (SIGSTOP) and lets it run again (SIGCONT).
  void freeze();
  void thaw();

 private:
  // The recording streams the server lists linked to a source, and how many of those run (are
  // not corked). A stream is listed before it runs: PipeWire links it while it is still paused.
  struct RecordingStreams {
    int linked = 0;
    int running = 0;
  };
  // Nothing when the server can't be asked.
  std::optional<RecordingStreams> recordingStreams() const;

  // A daemon of the server, named for failure messages.
  struct Daemon {
    std::string name;
    std::unique_ptr<ChildProcess> process;
  };

  // Ends every daemon and removes the runtime directory.
  void end();
  void writeWirePlumberConfig() const;
  void startPipeWireGraph();
  void start();
  void loadModule(const std::string& arguments) const;
  // Starts a recorder and waits until the server lists one more linked stream and, unless the
  // stream stays corked, one more running one.
  std::unique_ptr<ChildProcess> launchRecorder(const std::string& program,
                                               const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& environment,
                                               std::chrono::milliseconds timeout,
                                               bool staysCorked);
  Daemon startDaemon(const std::string& program, const std::vector<std::string>& arguments) const;
  // The daemons started so far, the pulse server last.
  std::vector<const Daemon*> daemons() const;
  // Throws naming the first daemon that has ended, with its log.
  void requireDaemonsRunning() const;
  // For each daemon: running or how it ended, and the last lines of its standard error.
  std::string daemonLogs() const;

  SoundServerKind kind_;
  std::string runtimeDir_;
  std::string address_;
  std::string busAddress_;
  // What the pulse server needs under it (PipeWire: the session bus, PipeWire, WirePlumber).
  std::vector<Daemon> graph_;
  Daemon daemon_;
};

}  // namespace testsupport

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace testsupport {

// A private PipeWire daemon for one test, with WirePlumber (which links streams to the nodes they
// name) on a private D-Bus bus, in a runtime directory of its own.
// WirePlumber's device monitors are off, so no sound card or camera of the machine shows up.
// Diagnostics stay out of the test output unless a daemon fails: then the error names it and
// shows its log. Ended, and its directory removed, with the object.
class PipeWireDaemon {
 public:
  PipeWireDaemon();
  ~PipeWireDaemon();
  PipeWireDaemon(const PipeWireDaemon&) = delete;
  PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

  // The runtime directory that holds the daemon's socket, "pipewire-0".
  const std::string& runtimeDir() const { return runtimeDir_; }
  std::string socketPath() const { return runtimeDir_ + "/pipewire-0"; }
  // What a client process needs to find the daemon (and a private home).
  std::vector<std::string> environment() const;

  // The id of the node of that name, once the daemon lists it (within `timeout`).
  std::optional<uint32_t> nodeNamed(const std::string& name,
                                    std::chrono::milliseconds timeout) const;
  // Whether the daemon lists an object of that id.
  bool lists(uint32_t id) const;

  // Ends the PipeWire daemon as a crash would (WirePlumber and the bus stay).
  void killPipeWire();

 private:
  struct Daemon {
    std::string name;
    std::unique_ptr<ChildProcess> process;
  };
  Daemon startDaemon(const std::string& program, const std::vector<std::string>& arguments) const;
  void writeWirePlumberConfig() const;
  // pw-dump's listing, or empty when the daemon cannot be asked.
  std::string dump() const;
  std::string daemonLogs() const;
  void end();

  std::string runtimeDir_;
  std::string busAddress_;
  std::vector<Daemon> daemons_;  // the bus, PipeWire, WirePlumber
};

}  // namespace testsupport

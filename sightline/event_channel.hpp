#pragma once

#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/line_writer.hpp"

namespace sightline {

// sightline's two output streams: event lines on standard output, plain-text diagnostics on
// standard error. Tests point it at descriptors of their own.
//
// Given the command input's descriptor, an event line that waits for a host that stopped reading
// also watches that input: its end ends the process as it does in the command reader, which may be
// the very thread that waits here.
class EventChannel {
 public:
  EventChannel(bool debugMode, int eventFd = STDOUT_FILENO, int diagnosticFd = STDERR_FILENO,
               int commandFd = -1)
      : stdoutLines_(eventFd, commandFd), diagnosticFd_(diagnosticFd), debugMode_(debugMode) {}
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Writes one event line, whole, in one write under the standard-output lock. An event that
  // can't be serialised is dropped without a trace. Safe from any thread; never call it holding
  // the call state's lock.
  void emit(const nlohmann::json& event);

  // `emit` of {"event":"error","msg":message}.
  void emitError(std::string_view message);

  // Writes text and a line feed to standard error in one write; takes no lock.
  void stderrLine(std::string_view text);

  // `stderrLine` in debug mode; nothing otherwise.
  void log(std::string_view text);

  bool debugMode() const { return debugMode_; }

 private:
  common::LineWriter stdoutLines_;  // its lock is the standard-output lock
  const int diagnosticFd_;
  const bool debugMode_;
};

}  // namespace sightline

#pragma once

#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sightline {

// Keeps each event line whole on standard output. Guards nothing but the write of one line.
extern std::mutex stdoutLock;

// Writes one event line to standard output. An event that can't be serialised is dropped
// without a trace. Safe from any thread; never call it holding `stateLock`.
void emit(const nlohmann::json& event);

// `emit` of {"event":"error","msg":message}.
void emitError(std::string_view message);

// Writes text and a line feed to standard error in one write.
void stderrLine(std::string_view text);

// `stderrLine` in debug mode; nothing otherwise.
void log(std::string_view text);

// Where event and diagnostic lines go (standard output and standard error unless a test points
// them elsewhere). Set before any line is written.
void setOutputDescriptors(int eventFd, int diagnosticFd);

}  // namespace sightline

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace earshot::pulse {

using Properties = std::map<std::string, std::string>;

// What the sound server tells about one recording stream (source output) and its client.
struct RecordingFacts {
  Properties stream;
  Properties client;
  bool corked = false;
  bool sourceKnown = false;      // the stream's source is in the server's source list
  bool sourceIsMonitor = false;  // that source is the monitor of a sink
  std::string resampleMethod;
};

// The property keys the rules read; only these are copied out of the server's property lists.
extern const char* const recordingPropertyKeys[];
extern const std::size_t recordingPropertyKeyCount;

// A property of the stream, else of its client.
std::optional<std::string> recordingProperty(const RecordingFacts& facts, const std::string& key);

// True when the stream captures a real input for an application: it is not corked, records from
// a source that is not a sink's monitor, and is neither a level meter nor a mixer's own stream.
bool countsAsRunningInput(const RecordingFacts& facts);

// The application id: the sandbox portal's app id, else `application.id`; "" when none.
std::string recordingAppId(const RecordingFacts& facts);

// The process id the stream or its client declares, when it is a valid positive number.
std::optional<std::int32_t> declaredProcessId(const RecordingFacts& facts);

// Whether the server states its clients' pids itself, learnt from what it says of earshot's own
// connection. PipeWire sets `pipewire.sec.pid` on every client from the connection's
// credentials, and a client can't change it; the PulseAudio daemon sets nothing of the kind. A
// client of PipeWire's pulse server gets the pulse server's own pid there (as earshot's own
// connection shows), which says nothing about that client.
struct PidVerification {
  bool serverStatesPids = false;
  std::optional<std::int32_t> pulseServerPid;  // the pid pulse-protocol clients get, when not theirs
};
PidVerification pidVerification(const Properties& ownClient, std::int32_t ownPid);

// The pid that the server verified for the stream's client, when it has one: the client's
// `pipewire.sec.pid` (never the stream's, which the client sets itself), unless it is the pulse
// server's own.
std::optional<std::int32_t> verifiedProcessId(const RecordingFacts& facts,
                                              const PidVerification& verification);

}  // namespace earshot::pulse

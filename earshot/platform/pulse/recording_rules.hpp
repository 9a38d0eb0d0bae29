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

}  // namespace earshot::pulse

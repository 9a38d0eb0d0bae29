#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace earshot {

// Identifies one audio client object (a process that talks to the audio system) for as long as
// the list it came from is current.
using AudioObjectId = std::uint32_t;

// The audio system as the watcher reads it: the list of audio client objects in the system's
// own order, and per object whether it is capturing input, its process id and its application
// id. Every read can fail; a failure is an absent value and the caller applies its default.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // The client objects in the audio system's order; absent when the list can't be read.
  virtual std::optional<std::vector<AudioObjectId>> processObjects() = 0;
  virtual std::optional<bool> isRunningInput(AudioObjectId object) = 0;
  virtual std::optional<std::int32_t> processId(AudioObjectId object) = 0;
  // The application's bundle identifier (on Linux its app id); absent when it has none.
  virtual std::optional<std::string> bundleId(AudioObjectId object) = 0;
};

}  // namespace earshot

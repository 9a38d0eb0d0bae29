#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "earshot/arguments.hpp"
#include "earshot/platform/platform.hpp"

namespace earshot {

struct CapturingApp {
  std::string name;      // never empty
  std::string bundleId;  // may be empty
  bool operator==(const CapturingApp&) const = default;
};

// Finds the application that captures audio input, reading the process table and the running
// applications afresh on every call. The caller reads the audio client list once per tick and
// hands it in, so the listing and the search see the same reading.
class CapturingApps {
 public:
  CapturingApps(const Arguments& arguments, const Platform& platform)
      : arguments_(arguments), platform_(platform) {}

  // Reads of the audio system with their defaults applied: an unreadable list is empty, an
  // unreadable running-input flag is false, an unreadable pid is -1, an unreadable bundle id "".
  std::vector<AudioObjectId> processObjects();
  bool isRunningInput(AudioObjectId object);
  std::int32_t pid(AudioObjectId object);
  std::string bundleId(AudioObjectId object);

  // The running application that the process with this pid belongs to, if any.
  std::optional<RunningApplication> runningApplication(std::int32_t pid);
  // The bundle id of a client: its application's id when that is known, else the id the client
  // gives itself.
  std::string applicationBundleId(AudioObjectId object,
                                  const std::optional<RunningApplication>& application);

  // The parent's pid, or -1 when the process can't be looked up.
  std::int32_t parentPid(std::int32_t pid);

  // True when the pid is the host's or one of its eleven nearest ancestors is.
  bool isHostProcess(std::int32_t pid);

  // The first of these audio clients, in the audio system's order, that captures input and is
  // not the host's, not matched by the exclusion filter, not a system service and has a name.
  std::optional<CapturingApp> capturingApp(const std::vector<AudioObjectId>& objects);

 private:
  const Arguments arguments_;
  const Platform platform_;
};

}  // namespace earshot

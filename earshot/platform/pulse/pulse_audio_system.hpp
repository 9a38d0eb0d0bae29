#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "earshot/platform/audio_system.hpp"

struct pa_context;
struct pa_mainloop;

namespace earshot::pulse {

struct PulseSettings {
  std::string server;  // a server address; "" for the library's default
  std::chrono::milliseconds deadline{500};  // bounds one whole refresh of the stream list
  std::string procRoot = "/proc";           // where a stream's pid must show as a process
};

// The recording streams (source outputs) of a PulseAudio server, or of PipeWire's pulse server,
// as audio client objects. One connection is kept and made again after the server goes away;
// the server is never started by this client. Each list read is bounded by the deadline, so a
// hung or stopped server costs at most that long and then reads as an unreadable list.
//
// The list is read whole by `processObjects`; the per-object reads answer from that reading. A
// stream's pid is the one the server verified where it vouches for one (PipeWire's native
// clients), else the one the client declares; either only while /proc shows that process.
// Application ids and names are made fit for an event (valid UTF-8, at most 256 bytes).
class PulseAudioSystem final : public AudioSystem {
 public:
  explicit PulseAudioSystem(PulseSettings settings);
  ~PulseAudioSystem() override;
  PulseAudioSystem(const PulseAudioSystem&) = delete;
  PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

  std::optional<std::vector<AudioObjectId>> processObjects() override;
  std::optional<bool> isRunningInput(AudioObjectId object) override;
  std::optional<std::int32_t> processId(AudioObjectId object) override;
  std::optional<std::string> bundleId(AudioObjectId object) override;

  // The app id and application name of the first stream of the last reading that belongs to this
  // pid and declares an app id; absent when there is none.
  struct StreamApplication {
    std::string appId;
    std::string name;
  };
  std::optional<StreamApplication> streamApplication(std::int32_t pid) const;

 private:
  struct Recording {
    bool runningInput = false;
    std::optional<std::int32_t> pid;
    std::string appId;
    std::string appName;
  };
  using Clock = std::chrono::steady_clock;

  bool connect(Clock::time_point deadline);
  void disconnect();
  // Runs the main loop until `done` holds; false on the deadline or a broken connection.
  template <typename Done>
  bool runUntil(Done done, Clock::time_point deadline);
  bool readRecordings(Clock::time_point deadline);

  PulseSettings settings_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::vector<AudioObjectId> order_;
  std::map<AudioObjectId, Recording> recordings_;
};

}  // namespace earshot::pulse

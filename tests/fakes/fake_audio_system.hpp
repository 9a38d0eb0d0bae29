#pragma once

#include <optional>
#include <string>
#include <vector>

#include "earshot/platform/audio_system.hpp"

namespace fakes {

// One scripted audio client. An absent value is a read that fails.
struct FakeAudioClient {
  std::optional<bool> runningInput = true;
  std::optional<std::int32_t> pid;
  std::optional<std::string> bundleId;
};

// An audio system whose client list the test sets; object ids are 100 + the list position.
class FakeAudioSystem final : public earshot::AudioSystem {
 public:
  std::vector<FakeAudioClient> clients;
  bool listFails = false;
  int listReads = 0;
  int perObjectReads = 0;

  std::optional<std::vector<earshot::AudioObjectId>> processObjects() override {
    ++listReads;
    if (listFails) return std::nullopt;
    std::vector<earshot::AudioObjectId> ids;
    for (std::size_t i = 0; i < clients.size(); ++i) ids.push_back(idOf(i));
    return ids;
  }
  std::optional<bool> isRunningInput(earshot::AudioObjectId id) override {
    return client(id) ? client(id)->runningInput : std::nullopt;
  }
  std::optional<std::int32_t> processId(earshot::AudioObjectId id) override {
    return client(id) ? client(id)->pid : std::nullopt;
  }
  std::optional<std::string> bundleId(earshot::AudioObjectId id) override {
    return client(id) ? client(id)->bundleId : std::nullopt;
  }

 private:
  static earshot::AudioObjectId idOf(std::size_t index) {
    return static_cast<earshot::AudioObjectId>(100 + index);
  }
  const FakeAudioClient* client(earshot::AudioObjectId id) {
    ++perObjectReads;
    if (id < 100 || id - 100 >= clients.size()) return nullptr;
    return &clients[id - 100];
  }
};

}  // namespace fakes

#include "earshot/platform/pulse/pulse_audio_system.hpp"

#include <set>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <sys/stat.h>
#include <unistd.h>

#include "earshot/platform/display_text.hpp"
#include "earshot/platform/pulse/recording_rules.hpp"

namespace earshot::pulse {
namespace {

struct StreamRow {
  std::uint32_t index;
  std::uint32_t client;
  std::uint32_t source;
  bool corked;
  std::string resampleMethod;
  Properties properties;
};
struct ClientRow {
  std::uint32_t index;
  Properties properties;
};
struct SourceRow {
  std::uint32_t index;
  bool isMonitor;
};

Properties copyProperties(const pa_proplist* list) {
  Properties properties;
  for (std::size_t i = 0; i < recordingPropertyKeyCount; ++i) {
    if (const char* value = pa_proplist_gets(list, recordingPropertyKeys[i])) {
      properties.emplace(recordingPropertyKeys[i], value);
    }
  }
  return properties;
}

StreamRow toRow(const pa_source_output_info& info) {
  return {info.index, info.client, info.source, info.corked != 0,
          info.resample_method ? info.resample_method : "", copyProperties(info.proplist)};
}
ClientRow toRow(const pa_client_info& info) {
  return {info.index, copyProperties(info.proplist)};
}
SourceRow toRow(const pa_source_info& info) {
  return {info.index, info.monitor_of_sink != PA_INVALID_INDEX};
}

// One list request: the rows so far, and whether the server has sent the end of the list.
template <typename Row>
struct ListRequest {
  std::vector<Row> rows;
  bool done = false;
  bool failed = false;
  pa_operation* operation = nullptr;

  ~ListRequest() {
    if (!operation) return;
    // A request left unanswered at the deadline must never call back into freed rows.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
};

template <typename Info, typename Row>
void collectRow(pa_context*, const Info* info, int eol, void* data) {
  auto* request = static_cast<ListRequest<Row>*>(data);
  if (eol != 0 || !info) {
    request->failed = eol < 0;
    request->done = true;
    return;
  }
  request->rows.push_back(toRow(*info));
}

bool processExists(const std::string& procRoot, std::int32_t pid) {
  struct stat info {};
  return ::stat((procRoot + "/" + std::to_string(pid)).c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

}  // namespace

PulseAudioSystem::PulseAudioSystem(PulseSettings settings)
    : settings_(std::move(settings)), loop_(pa_mainloop_new()) {}

PulseAudioSystem::~PulseAudioSystem() {
  disconnect();
  pa_mainloop_free(loop_);
}

template <typename Done>
bool PulseAudioSystem::runUntil(Done done, Clock::time_point deadline) {
  while (!done()) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(left)) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    if (pa_mainloop_dispatch(loop_) < 0) return false;
  }
  return true;
}

bool PulseAudioSystem::connect(Clock::time_point deadline) {
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  disconnect();
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "earshot");
  if (!context_) return false;
  const char* server = settings_.server.empty() ? nullptr : settings_.server.c_str();
  if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    disconnect();
    return false;
  }
  const bool ready = runUntil(
      [this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, deadline);
  if (!ready) disconnect();
  return ready;
}

void PulseAudioSystem::disconnect() {
  if (!context_) return;
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

bool PulseAudioSystem::readRecordings(Clock::time_point deadline) {
  ListRequest<StreamRow> streams;
  ListRequest<ClientRow> clients;
  ListRequest<SourceRow> sources;
  streams.operation = pa_context_get_source_output_info_list(
      context_, collectRow<pa_source_output_info, StreamRow>, &streams);
  clients.operation =
      pa_context_get_client_info_list(context_, collectRow<pa_client_info, ClientRow>, &clients);
  sources.operation =
      pa_context_get_source_info_list(context_, collectRow<pa_source_info, SourceRow>, &sources);
  if (!streams.operation || !clients.operation || !sources.operation) return false;
  const bool answered = runUntil(
      [&] { return streams.done && clients.done && sources.done; }, deadline);
  if (!answered || streams.failed || clients.failed || sources.failed) return false;

  std::map<std::uint32_t, const Properties*> clientProperties;
  for (const ClientRow& client : clients.rows) clientProperties[client.index] = &client.properties;
  // What the server says of earshot's own connection shows which pids it vouches for.
  PidVerification verification;
  if (auto own = clientProperties.find(pa_context_get_index(context_));
      own != clientProperties.end()) {
    verification = pidVerification(*own->second, static_cast<std::int32_t>(::getpid()));
  }
  std::map<std::uint32_t, bool> sourceIsMonitor;
  for (const SourceRow& source : sources.rows) sourceIsMonitor[source.index] = source.isMonitor;

  for (StreamRow& stream : streams.rows) {
    RecordingFacts facts;
    facts.stream = std::move(stream.properties);
    if (auto it = clientProperties.find(stream.client); it != clientProperties.end()) {
      facts.client = *it->second;
    }
    facts.corked = stream.corked;
    if (auto it = sourceIsMonitor.find(stream.source); it != sourceIsMonitor.end()) {
      facts.sourceKnown = true;
      facts.sourceIsMonitor = it->second;
    }
    facts.resampleMethod = std::move(stream.resampleMethod);

    Recording recording;
    recording.runningInput = countsAsRunningInput(facts);
    // A pid the server verified outweighs the client's word; either counts only while that
    // process exists here.
    for (const auto& pid : {verifiedProcessId(facts, verification), declaredProcessId(facts)}) {
      if (pid && processExists(settings_.procRoot, *pid)) {
        recording.pid = pid;
        break;
      }
    }
    recording.appId = displayText(recordingAppId(facts));
    if (!recording.appId.empty()) {
      recording.appName = displayText(recordingProperty(facts, "application.name").value_or(""));
    }
    order_.push_back(stream.index);
    recordings_[stream.index] = std::move(recording);
  }
  return true;
}

std::optional<std::vector<AudioObjectId>> PulseAudioSystem::processObjects() {
  order_.clear();
  recordings_.clear();
  const Clock::time_point deadline = Clock::now() + settings_.deadline;
  if (!connect(deadline)) return std::nullopt;
  if (!readRecordings(deadline)) {
    // A server that misses the deadline may be hung; start afresh on the next reading.
    order_.clear();
    recordings_.clear();
    disconnect();
    return std::nullopt;
  }
  return order_;
}

std::optional<bool> PulseAudioSystem::isRunningInput(AudioObjectId object) {
  const auto it = recordings_.find(object);
  if (it == recordings_.end()) return std::nullopt;
  return it->second.runningInput;
}

std::optional<std::int32_t> PulseAudioSystem::processId(AudioObjectId object) {
  const auto it = recordings_.find(object);
  if (it == recordings_.end()) return std::nullopt;
  return it->second.pid;
}

std::optional<std::string> PulseAudioSystem::bundleId(AudioObjectId object) {
  const auto it = recordings_.find(object);
  if (it == recordings_.end() || it->second.appId.empty()) return std::nullopt;
  return it->second.appId;
}

std::optional<PulseAudioSystem::StreamApplication> PulseAudioSystem::streamApplication(
    std::int32_t pid) const {
  for (const AudioObjectId object : order_) {
    const Recording& recording = recordings_.at(object);
    if (recording.pid == pid && !recording.appId.empty()) {
      return StreamApplication{recording.appId, recording.appName};
    }
  }
  return std::nullopt;
}

}  // namespace earshot::pulse

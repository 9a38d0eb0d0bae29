#include "earshot/platform/pulse/recording_rules.hpp"

#include <charconv>
#include <iterator>

#include "earshot/exclusions.hpp"

namespace earshot::pulse {
namespace {

constexpr const char* kAppId = "application.id";
constexpr const char* kPortalAppId = "pipewire.access.portal.app_id";
constexpr const char* kAppName = "application.name";
constexpr const char* kProcessId = "application.process.id";
constexpr const char* kVerifiedPid = "pipewire.sec.pid";
constexpr const char* kMediaName = "media.name";
constexpr const char* kStreamMonitor = "stream.monitor";
constexpr const char* kResamplePeaks = "resample.peaks";

bool isTrue(const std::optional<std::string>& value) {
  return value && (*value == "true" || *value == "1");
}

bool isLevelMeter(const RecordingFacts& facts) {
  return isTrue(recordingProperty(facts, kStreamMonitor)) ||
         isTrue(recordingProperty(facts, kResamplePeaks)) || facts.resampleMethod == "peaks" ||
         recordingProperty(facts, kMediaName) == "Peak detect";
}

std::optional<std::int32_t> positivePid(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int32_t pid = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, pid);
  if (ec != std::errc() || ptr != end || pid <= 0) return std::nullopt;
  return pid;
}

bool isMixer(const RecordingFacts& facts) {
  const auto id = recordingProperty(facts, kAppId);
  const auto name = recordingProperty(facts, kAppName);
  return (id && mixerAppIds.contains(*id)) || (name && mixerAppNames.contains(*name));
}

}  // namespace

const char* const recordingPropertyKeys[] = {kAppId,         kPortalAppId,  kAppName,
                                             kProcessId,     kVerifiedPid,  kMediaName,
                                             kStreamMonitor, kResamplePeaks};
const std::size_t recordingPropertyKeyCount = std::size(recordingPropertyKeys);

std::optional<std::string> recordingProperty(const RecordingFacts& facts, const std::string& key) {
  for (const Properties* properties : {&facts.stream, &facts.client}) {
    if (auto it = properties->find(key); it != properties->end()) return it->second;
  }
  return std::nullopt;
}

bool countsAsRunningInput(const RecordingFacts& facts) {
  return !facts.corked && facts.sourceKnown && !facts.sourceIsMonitor && !isLevelMeter(facts) &&
         !isMixer(facts);
}

std::string recordingAppId(const RecordingFacts& facts) {
  for (const char* key : {kPortalAppId, kAppId}) {
    if (auto id = recordingProperty(facts, key); id && !id->empty()) return *id;
  }
  return "";
}

std::optional<std::int32_t> declaredProcessId(const RecordingFacts& facts) {
  return positivePid(recordingProperty(facts, kProcessId));
}

PidVerification pidVerification(const Properties& ownClient, std::int32_t ownPid) {
  const auto it = ownClient.find(kVerifiedPid);
  const auto stated = positivePid(it == ownClient.end() ? std::nullopt
                                                        : std::optional<std::string>(it->second));
  if (!stated) return {};
  return {true, *stated == ownPid ? std::nullopt : stated};
}

std::optional<std::int32_t> verifiedProcessId(const RecordingFacts& facts,
                                              const PidVerification& verification) {
  if (!verification.serverStatesPids) return std::nullopt;
  const auto it = facts.client.find(kVerifiedPid);
  if (it == facts.client.end()) return std::nullopt;
  const auto pid = positivePid(it->second);
  if (pid == verification.pulseServerPid) return std::nullopt;
  return pid;
}

}  // namespace earshot::pulse

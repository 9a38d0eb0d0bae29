#include "earshot/capturing_app.hpp"

#include "common/unicode_lower.hpp"
#include "earshot/globals.hpp"

namespace earshot {

std::vector<AudioObjectId> processObjects() {
  return audioSystem->processObjects().value_or(std::vector<AudioObjectId>{});
}

bool isRunningInput(AudioObjectId object) {
  return audioSystem->isRunningInput(object).value_or(false);
}

std::int32_t pid(AudioObjectId object) { return audioSystem->processId(object).value_or(-1); }

std::string bundleId(AudioObjectId object) {
  return audioSystem->bundleId(object).value_or("");
}

std::optional<std::string> applicationName(std::int32_t pid) {
  std::optional<std::string> name = runningApplications->localizedName(pid);
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::int32_t parentPid(std::int32_t pid) { return processTable->parentPid(pid).value_or(-1); }

bool isHostProcess(std::int32_t pid) {
  if (hostPid <= 0 || pid < 2) return false;
  constexpr int maxHops = 11;
  std::int32_t p = pid;
  for (int hops = 0;; ++hops) {
    if (p == hostPid) return true;
    const std::int32_t parent = parentPid(p);
    if (parent <= 0 || parent == 1) return false;
    if (hops == maxHops) return false;
    p = parent;
  }
}

std::optional<CapturingApp> capturingApp() {
  for (const AudioObjectId object : processObjects()) {
    if (!isRunningInput(object)) continue;
    const std::string bundle = bundleId(object);
    const std::int32_t p = pid(object);
    const std::string name = applicationName(p).value_or(bundle);
    if (isHostProcess(p)) continue;
    if (!excludeArg.empty() &&
        common::toLowerUnicode(name + " " + bundle).find(excludeArg) != std::string::npos) {
      continue;
    }
    if (bundle == "com.apple.controlcenter") continue;
    if (name.empty()) continue;
    if (systemAudioServices.contains(bundle)) continue;
    return CapturingApp{name, bundle};
  }
  return std::nullopt;
}

}  // namespace earshot

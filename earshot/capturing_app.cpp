#include "earshot/capturing_app.hpp"

#include "common/unicode_lower.hpp"
#include "earshot/exclusions.hpp"

namespace earshot {

std::vector<AudioObjectId> CapturingApps::processObjects() {
  return platform_.audioSystem.processObjects().value_or(std::vector<AudioObjectId>{});
}

bool CapturingApps::isRunningInput(AudioObjectId object) {
  return platform_.audioSystem.isRunningInput(object).value_or(false);
}

std::int32_t CapturingApps::pid(AudioObjectId object) {
  return platform_.audioSystem.processId(object).value_or(-1);
}

std::string CapturingApps::bundleId(AudioObjectId object) {
  return platform_.audioSystem.bundleId(object).value_or("");
}

std::optional<RunningApplication> CapturingApps::runningApplication(std::int32_t pid) {
  return platform_.runningApplications.application(pid);
}

std::string CapturingApps::applicationBundleId(AudioObjectId object,
                                               const std::optional<RunningApplication>& application) {
  if (application && !application->bundleId.empty()) return application->bundleId;
  return bundleId(object);
}

std::int32_t CapturingApps::parentPid(std::int32_t pid) {
  return platform_.processTable.parentPid(pid).value_or(-1);
}

bool CapturingApps::isHostProcess(std::int32_t pid) {
  const std::int32_t hostPid = arguments_.hostPid;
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

std::optional<CapturingApp> CapturingApps::capturingApp(const std::vector<AudioObjectId>& objects) {
  const std::string& excludeArg = arguments_.excludeArg;
  for (const AudioObjectId object : objects) {
    if (!isRunningInput(object)) continue;
    const std::int32_t p = pid(object);
    const std::optional<RunningApplication> application = runningApplication(p);
    const std::string bundle = applicationBundleId(object, application);
    const std::string name = application && !application->localizedName.empty()
                                 ? application->localizedName
                                 : bundle;
    if (isHostProcess(p)) continue;
    if (!excludeArg.empty() &&
        common::toLowerUnicode(name + " " + bundle).find(excludeArg) != std::string::npos) {
      continue;
    }
    if (bundle == controlCenterBundle) continue;
    if (name.empty()) continue;
    if (systemAudioServices.contains(bundle)) continue;
    return CapturingApp{name, bundle};
  }
  return std::nullopt;
}

}  // namespace earshot

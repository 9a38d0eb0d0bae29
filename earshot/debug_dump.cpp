#include "earshot/debug_dump.hpp"

#include <string>

#include "earshot/capturing_app.hpp"
#include "earshot/event_output.hpp"

namespace earshot {

void debugDump(CapturingApps& apps, const std::vector<AudioObjectId>& objects,
               EventOutput& output) {
  for (const AudioObjectId object : objects) {
    const bool running = apps.isRunningInput(object);
    const std::int32_t p = apps.pid(object);
    const std::optional<RunningApplication> application = apps.runningApplication(p);
    const std::string bundle = apps.applicationBundleId(object, application);
    const std::string name = application && !application->localizedName.empty()
                                 ? application->localizedName
                                 : "(no-nsapp)";
    if (running) {
      output.writeDiagnosticLine("  INPUT pid=" + std::to_string(p) + " name=" + name +
                                 " bundle=" + bundle);
    }
  }
}

}  // namespace earshot

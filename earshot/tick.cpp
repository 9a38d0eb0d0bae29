#include "earshot/tick.hpp"

#include "earshot/camera_probe.hpp"
#include "earshot/debug_dump.hpp"
#include "earshot/event_output.hpp"

namespace earshot {

void Watcher::tick() {
  if (arguments_.debugMode) output_.writeDiagnosticLine("--- tick: input-capturing processes ---");
  // One reading of the audio system serves both the listing and the decision.
  const std::vector<AudioObjectId> objects = apps_.processObjects();
  if (arguments_.debugMode) debugDump(apps_, objects, output_);
  const std::optional<CapturingApp> mic = apps_.capturingApp(objects);
  const bool camera = cameraInUse(platform_.cameraDevices);

  std::string app;
  std::string source;
  if (mic) {
    app = mic->name;
    source = "mic";
  } else if (camera) {
    source = "camera";
  } else {
    if (lastActive_) {
      lastActive_ = false;
      lastApp_.clear();
      output_.emit({{"event", "inactive"}});
    }
    return;
  }

  const std::string changeKey = app.empty() ? "camera" : app;
  if (lastActive_ && changeKey == lastApp_) return;
  // The state changes before the write, so an event that can't be written is not retried.
  lastActive_ = true;
  lastApp_ = changeKey;
  EventFields event = {{"event", "active"}, {"app", app}, {"source", source}};
  if (mic) event.emplace_back("bundleId", mic->bundleId);
  output_.emit(event);
}

}  // namespace earshot

#include "earshot/tick.hpp"

#include "earshot/camera_probe.hpp"
#include "earshot/capturing_app.hpp"
#include "earshot/debug_dump.hpp"
#include "earshot/event_output.hpp"
#include "earshot/globals.hpp"

namespace earshot {

void tick() {
  if (debugMode) {
    writeDiagnosticLine("--- tick: input-capturing processes ---");
    debugDump();
  }
  const std::optional<CapturingApp> mic = capturingApp();
  const bool camera = cameraInUse();

  std::string app;
  std::string source;
  if (mic) {
    app = mic->name;
    source = "mic";
  } else if (camera) {
    source = "camera";
  } else {
    if (lastActive) {
      lastActive = false;
      lastApp.clear();
      emit({{"event", "inactive"}});
    }
    return;
  }

  const std::string changeKey = app.empty() ? "camera" : app;
  if (lastActive && changeKey == lastApp) return;
  // The state changes before the write, so an event that can't be written is not retried.
  lastActive = true;
  lastApp = changeKey;
  EventFields event = {{"event", "active"}, {"app", app}, {"source", source}};
  if (mic) event.emplace_back("bundleId", mic->bundleId);
  emit(event);
}

}  // namespace earshot

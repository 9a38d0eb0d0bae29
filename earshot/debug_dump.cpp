#include "earshot/debug_dump.hpp"

#include <string>

#include "earshot/capturing_app.hpp"
#include "earshot/event_output.hpp"

namespace earshot {

void debugDump() {
  for (const AudioObjectId object : processObjects()) {
    const bool running = isRunningInput(object);
    const std::int32_t p = pid(object);
    const std::string bundle = bundleId(object);
    const std::string name = applicationName(p).value_or("(no-nsapp)");
    if (running) {
      writeDiagnosticLine("  INPUT pid=" + std::to_string(p) + " name=" + name +
                          " bundle=" + bundle);
    }
  }
}

}  // namespace earshot

#pragma once

#include <string>

#include "earshot/arguments.hpp"
#include "earshot/capturing_app.hpp"
#include "earshot/platform/platform.hpp"

namespace earshot {

class EventOutput;

// The watcher's reporting state and its tick: sample the microphone and the cameras, and write
// "active" or "inactive" when what is reported changes.
class Watcher {
 public:
  Watcher(const Arguments& arguments, const Platform& platform, EventOutput& output)
      : arguments_(arguments), platform_(platform), output_(output), apps_(arguments, platform) {}

  // One sampling and reporting pass.
  void tick();

  bool lastActive() const { return lastActive_; }
  // The change key of the last "active" event; "" while inactive.
  const std::string& lastApp() const { return lastApp_; }

 private:
  const Arguments arguments_;
  const Platform platform_;
  EventOutput& output_;
  CapturingApps apps_;
  bool lastActive_ = false;
  std::string lastApp_;
};

}  // namespace earshot

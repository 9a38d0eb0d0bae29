// Placeholder until the X11 listing lands.
#include "sightline/window_listing.hpp"

#include <unistd.h>

#include "sightline/event_channel.hpp"

namespace sightline {

void dumpWindows(const std::vector<WindowInfo>&, std::string_view) {}

void runListingTask() {
  stderrLine("--list; SCShareableContent nil — grant this process Screen Recording permission");
  ::_exit(0);
}

}  // namespace sightline

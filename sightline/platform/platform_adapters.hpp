#pragma once

namespace sightline {

// Picks the platform adapters for this machine and installs them in the globals
// `screenCapture` and `textRecognizer`. The one place that knows which adapters exist.
void installPlatformAdapters();

}  // namespace sightline

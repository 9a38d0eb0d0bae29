// Placeholder until the X11 and Tesseract adapters land: no adapters installed.
#include "sightline/platform/platform_adapters.hpp"

namespace sightline {

void installPlatformAdapters() {}

}  // namespace sightline

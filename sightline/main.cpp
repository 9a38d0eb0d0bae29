#include "sightline/platform/platform_adapters.hpp"
#include "sightline/settings.hpp"
#include "sightline/sightline.hpp"

int main(int argc, char** argv) {
  const sightline::Settings settings = sightline::settingsFromArguments(argc, argv);
  sightline::PlatformAdapters adapters;  // never goes: runSightline does not return
  sightline::runSightline(settings, adapters.platform());
}

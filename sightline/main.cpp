#include "sightline/platform/platform_adapters.hpp"
#include "sightline/settings.hpp"
#include "sightline/sightline.hpp"
#include "sightline/standard_descriptors.hpp"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: the X connection must not become standard output.
  sightline::openNullOntoClosedStandardDescriptors();
  const sightline::Settings settings = sightline::settingsFromArguments(argc, argv);
  sightline::PlatformAdapters adapters;  // never goes: runSightline does not return
  sightline::runSightline(settings, adapters.platform());
}

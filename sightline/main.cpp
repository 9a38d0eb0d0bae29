#include "sightline/platform/desktop_setup.hpp"
#include "sightline/platform/platform_adapters.hpp"
#include "sightline/settings.hpp"
#include "sightline/sightline.hpp"
#include "sightline/standard_descriptors.hpp"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: the X connection must not become standard output.
  sightline::openNullOntoClosedStandardDescriptors();
  const sightline::Settings settings = sightline::settingsFromArguments(argc, argv);
  // "--setup" comes before the other modes: it does its work and ends.
  if (settings.setupMode) return sightline::runDesktopSetup();
  sightline::PlatformAdapters adapters;  // never goes: runSightline does not return
  sightline::runSightline(settings, adapters.platform(), adapters.notices());
}

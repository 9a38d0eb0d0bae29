#include "sightline/platform/platform_adapters.hpp"
#include "sightline/startup.hpp"

int main(int argc, char** argv) {
  sightline::installPlatformAdapters();
  sightline::runSightline(argc, argv);
}

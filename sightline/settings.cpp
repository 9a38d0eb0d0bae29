#include "sightline/settings.hpp"

#include <string_view>

namespace sightline {

Settings settingsFromArguments(int argc, const char* const* argv) {
  Settings settings;
  for (int i = 0; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "debug") settings.debugMode = true;
    if (argument == "--list") settings.listMode = true;
    if (argument == "--setup") settings.setupMode = true;
  }
  return settings;
}

}  // namespace sightline

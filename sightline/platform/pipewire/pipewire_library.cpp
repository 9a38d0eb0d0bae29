#include "sightline/platform/pipewire/pipewire_library.hpp"

#include <mutex>

#include <pipewire/pipewire.h>

namespace sightline {

void initPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] {
    pw_init(nullptr, nullptr);
    // pw_init starts at the level PIPEWIRE_DEBUG names, warnings and errors without it; the
    // contexts made later keep this level unless their configuration names another (the
    // packaged client configuration says 0, none, too).
    pw_log_set_level(SPA_LOG_LEVEL_NONE);
  });
}

}  // namespace sightline

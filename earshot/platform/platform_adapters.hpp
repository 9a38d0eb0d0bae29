#pragma once

namespace earshot {

// Installs the real adapters of this platform into the globals.
void installPlatformAdapters();

}  // namespace earshot

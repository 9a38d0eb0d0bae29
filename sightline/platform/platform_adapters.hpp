#pragma once

#include <memory>

#include "sightline/platform/platform.hpp"

namespace sightline {

// The real adapters of this machine: X11 for the screen, Tesseract for text. The one place that
// knows which adapters exist.
class PlatformAdapters {
 public:
  PlatformAdapters();
  ~PlatformAdapters();
  PlatformAdapters(const PlatformAdapters&) = delete;
  PlatformAdapters& operator=(const PlatformAdapters&) = delete;

  Platform platform() { return Platform{*screenCapture_, *textRecognizer_}; }

 private:
  std::unique_ptr<ScreenCapture> screenCapture_;
  std::unique_ptr<TextRecognizer> textRecognizer_;
};

}  // namespace sightline

#pragma once

#include "sightline/platform/screen_capture.hpp"
#include "sightline/platform/text_recognition.hpp"

namespace sightline {

// The platform ports the core works with. The adapters behind them are owned by whoever builds
// the process (the program's entry, or a test with fakes) and outlive everything built on them.
struct Platform {
  ScreenCapture& screenCapture;
  TextRecognizer& textRecognizer;
};

}  // namespace sightline

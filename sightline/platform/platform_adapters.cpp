#include "sightline/platform/platform_adapters.hpp"

#include "sightline/platform/tesseract/tesseract_text_recognizer.hpp"
#include "sightline/platform/x11/x11_screen_capture.hpp"

namespace sightline {

PlatformAdapters::PlatformAdapters()
    : screenCapture_(std::make_unique<X11ScreenCapture>()),
      textRecognizer_(std::make_unique<TesseractTextRecognizer>()) {}

PlatformAdapters::~PlatformAdapters() = default;

}  // namespace sightline

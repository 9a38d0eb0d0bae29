#include "sightline/platform/platform_adapters.hpp"

#include "sightline/globals.hpp"
#include "sightline/platform/tesseract/tesseract_text_recognizer.hpp"
#include "sightline/platform/x11/x11_screen_capture.hpp"

namespace sightline {

void installPlatformAdapters() {
  // Both live as long as the process.
  screenCapture = new X11ScreenCapture();
  textRecognizer = new TesseractTextRecognizer();
}

}  // namespace sightline

#include "sightline/platform/platform_adapters.hpp"

#include "sightline/platform/desktop_session.hpp"
#include "sightline/platform/gnome/gnome_extension_files.hpp"
#include "sightline/platform/gnome/gnome_screen_capture.hpp"
#include "sightline/platform/tesseract/tesseract_text_recognizer.hpp"
#include "sightline/platform/x11/x11_screen_capture.hpp"

namespace sightline {
namespace {

// GNOME Shell's adapter, when the session bus is there and sightline's extension answers on it.
std::unique_ptr<ScreenCapture> gnomeScreenCapture() {
  auto bus = SessionBus::connect();
  if (!bus) return nullptr;
  auto windows = std::make_unique<ShellWindowList>(bus.value());
  if (!windows->answers()) return nullptr;
  return std::make_unique<GnomeScreenCapture>(bus.value(), std::move(windows));
}

}  // namespace

PlatformAdapters::PlatformAdapters()
    : textRecognizer_(std::make_unique<TesseractTextRecognizer>()) {
  if (currentDesktopSession() == DesktopSession::gnomeWayland) {
    screenCapture_ = gnomeScreenCapture();
    if (!screenCapture_) {
      notices_.push_back("sightline: GNOME Shell extension " + std::string(kGnomeExtensionUuid) +
                         " is not running, so only XWayland windows are seen; run "
                         "`sightline --setup`, then log out and log in again");
    }
  }
  if (!screenCapture_) screenCapture_ = std::make_unique<X11ScreenCapture>();
}

PlatformAdapters::~PlatformAdapters() = default;

}  // namespace sightline

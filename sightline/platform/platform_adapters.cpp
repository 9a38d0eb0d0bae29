#include "sightline/platform/platform_adapters.hpp"

#include "sightline/platform/desktop_session.hpp"
#include "sightline/platform/gnome/gnome_extension_files.hpp"
#include "sightline/platform/gnome/gnome_screen_capture.hpp"
#include "sightline/platform/kde/kde_screen_capture.hpp"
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

// KWin's adapter, when the session bus is there and KWin runs sightline's listing script.
std::unique_ptr<KdeScreenCapture> kdeScreenCapture() {
  auto bus = SessionBus::connect();
  if (!bus) return nullptr;
  auto windows = std::make_unique<KWinWindowList>(bus.value());
  if (!windows->answers()) return nullptr;
  return std::make_unique<KdeScreenCapture>(std::move(windows));
}

}  // namespace

PlatformAdapters::PlatformAdapters()
    : textRecognizer_(std::make_unique<TesseractTextRecognizer>()) {
  switch (currentDesktopSession()) {
    case DesktopSession::gnomeWayland:
      screenCapture_ = gnomeScreenCapture();
      if (!screenCapture_) {
        notices_.push_back("sightline: GNOME Shell extension " +
                           std::string(kGnomeExtensionUuid) +
                           " is not running, so only XWayland windows are seen; run "
                           "`sightline --setup`, then log out and log in again");
      }
      break;
    case DesktopSession::kdeWayland:
      if (auto kde = kdeScreenCapture()) {
        if (!kde->captureGranted()) {
          notices_.push_back(std::string("sightline: ") + kKWinCaptureNotGranted);
        }
        screenCapture_ = std::move(kde);
      } else {
        notices_.push_back(
            "sightline: KWin did not run sightline's window-listing script, so only XWayland "
            "windows are seen");
      }
      break;
    case DesktopSession::x11:
    case DesktopSession::otherWayland:
      break;
  }
  if (!screenCapture_) screenCapture_ = std::make_unique<X11ScreenCapture>();
}

PlatformAdapters::~PlatformAdapters() = default;

}  // namespace sightline

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sightline/platform/platform.hpp"

namespace sightline {

// The real adapters of this machine, chosen from the desktop session at start: GNOME Shell's
// own window list and screen casts on GNOME on Wayland (when sightline's extension runs there),
// KWin's window list and screencasts on KDE Plasma on Wayland (when KWin runs sightline's
// script), the X server everywhere else; Tesseract for text. The one place that knows which
// adapters exist.
class PlatformAdapters {
 public:
  PlatformAdapters();
  ~PlatformAdapters();
  PlatformAdapters(const PlatformAdapters&) = delete;
  PlatformAdapters& operator=(const PlatformAdapters&) = delete;

  Platform platform() { return Platform{*screenCapture_, *textRecognizer_}; }
  // What the user should know of the choice, such as a desktop seen only in part and the
  // command that mends it.
  const std::vector<std::string>& notices() const { return notices_; }

 private:
  std::unique_ptr<ScreenCapture> screenCapture_;
  std::unique_ptr<TextRecognizer> textRecognizer_;
  std::vector<std::string> notices_;
};

}  // namespace sightline

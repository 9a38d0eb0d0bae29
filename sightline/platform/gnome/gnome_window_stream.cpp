#include "sightline/platform/gnome/gnome_window_stream.hpp"

#include <algorithm>
#include <cmath>

#include "sightline/platform/gnome/mutter_screen_cast.hpp"
#include "sightline/platform/gnome/shell_window_list.hpp"
#include "sightline/platform/pipewire/cast_window_stream.hpp"

namespace sightline {

CropRect frameWithinCast(const CropRect& delivered, const ShellWindowPlace& window) {
  const Rect& buffer = window.buffer;
  const Rect& frame = window.frame;
  if (!(buffer.width > 0 && buffer.height > 0) || delivered.width <= 0 || delivered.height <= 0) {
    return delivered;
  }
  // The cast's pixels per shell unit (above 1 on a scaled monitor), the same along both axes when
  // the marked rectangle is the buffer.
  const double scaleX = static_cast<double>(delivered.width) / buffer.width;
  const double scaleY = static_cast<double>(delivered.height) / buffer.height;
  if (std::fabs(scaleX - scaleY) * std::max(buffer.width, buffer.height) > 2.0) return delivered;
  const auto at = [](double value) { return static_cast<int64_t>(std::lround(value)); };
  const int64_t left = std::clamp<int64_t>(at((frame.x - buffer.x) * scaleX), 0, delivered.width);
  const int64_t top = std::clamp<int64_t>(at((frame.y - buffer.y) * scaleY), 0, delivered.height);
  const int64_t right = std::clamp<int64_t>(at((frame.x + frame.width - buffer.x) * scaleX), left,
                                            delivered.width);
  const int64_t bottom = std::clamp<int64_t>(at((frame.y + frame.height - buffer.y) * scaleY), top,
                                             delivered.height);
  return CropRect{delivered.x + left, delivered.y + top, right - left, bottom - top};
}

std::unique_ptr<WindowStream> makeGnomeWindowStream(std::shared_ptr<SessionBus> bus,
                                                    ShellWindowList& windows,
                                                    uint32_t windowNumber, uint64_t shellWindowId,
                                                    const StreamConfiguration& configuration) {
  return std::make_unique<CastWindowStream>(
      [bus = std::move(bus), shellWindowId](CastEndHandler onEnd)
          -> PlatformResult<std::unique_ptr<WindowCast>> {
        auto cast = MutterScreenCast::recordWindow(bus, shellWindowId, std::move(onEnd));
        if (!cast) return PlatformResult<std::unique_ptr<WindowCast>>::failure(cast.error());
        return PlatformResult<std::unique_ptr<WindowCast>>::success(std::move(cast.value()));
      },
      configuration,
      [&windows, windowNumber](const CropRect& delivered, int, int) {
        const auto window = windows.place(windowNumber);
        return window ? frameWithinCast(delivered, *window) : delivered;
      });
}

}  // namespace sightline

#pragma once

#include <cstdint>
#include <limits>

#include "sightline/platform/screen_capture.hpp"

namespace sightline {

constexpr int64_t kBytesPerPixel = 4;  // BGRA

// True when the image has a positive size, rows long enough for its width and a pixel buffer
// that holds every row. Sizes whose byte count would overflow are refused.
inline bool hasValidLayout(const Image& image) {
  constexpr int64_t limit = std::numeric_limits<int32_t>::max();
  if (image.width <= 0 || image.height <= 0 || image.width > limit || image.height > limit ||
      image.bytesPerRow > limit) {
    return false;
  }
  return image.bytesPerRow >= image.width * kBytesPerPixel &&
         static_cast<uint64_t>(image.bytesPerRow * image.height) <= image.pixels.size();
}

}  // namespace sightline

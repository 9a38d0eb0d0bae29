#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "sightline/platform/screen_capture.hpp"

namespace testsupport {

// One pixel as red, green, blue and alpha, read from BGRA bytes.
struct Rgb {
  int r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& p) {
  return out << "rgba(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

inline Rgb bgraAt(const uint8_t* pixels, int64_t bytesPerRow, int64_t x, int64_t y) {
  const uint8_t* p = pixels + y * bytesPerRow + x * 4;
  return Rgb{p[2], p[1], p[0], p[3]};
}

inline Rgb pixelAt(const sightline::Image& image, int64_t x, int64_t y) {
  return bgraAt(image.pixels.data(), image.bytesPerRow, x, y);
}

}  // namespace testsupport

#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sightline {

// Truncation toward zero that is defined for every double: NaN gives 0 and values beyond the
// signed 64-bit range are clamped to its ends.
inline int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  constexpr double limit = 9223372036854775808.0;  // 2^63, exactly representable
  if (value >= limit) return std::numeric_limits<int64_t>::max();
  if (value < -limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// A rectangle in screen points (window and display frames) or image pixels (crops): origin at the
// top left, y growing downwards. Width and height may be negative as given by a caller;
// `standardized` turns them positive.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double absWidth() const { return std::fabs(width); }
  double absHeight() const { return std::fabs(height); }

  Rect standardized() const {
    Rect r = *this;
    if (r.width < 0) {
      r.x += r.width;
      r.width = -r.width;
    }
    if (r.height < 0) {
      r.y += r.height;
      r.height = -r.height;
    }
    return r;
  }

  // True when the two rectangles share a region of positive area (edges that only touch do not
  // count).
  bool intersects(const Rect& other) const {
    const Rect a = standardized();
    const Rect b = other.standardized();
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
  }
};

}  // namespace sightline

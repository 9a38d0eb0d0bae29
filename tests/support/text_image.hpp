#pragma once

#include <string>
#include <vector>

#include "sightline/platform/geometry.hpp"
#include "sightline/platform/screen_capture.hpp"

namespace testsupport {

struct TextStyle {
  std::string font = "DejaVu Sans";
  double pixelSize = 14;  // the em size in pixels
  bool bold = false;
  bool lightOnDark = false;  // white text on black instead of black on white
};

// An image of text lines and where each line's ink lies.
struct TextImage {
  sightline::Image image;                 // BGRA
  std::vector<sightline::Rect> lineBoxes;  // pixels, top-left origin, one per line
};

// Renders the lines one below the other, left-aligned with a margin, on a width x height image
// (cairo with its default hinting and grayscale antialiasing, as a desktop draws UI text).
TextImage renderText(const std::vector<std::string>& lines, const TextStyle& style, int width,
                     int height);

}  // namespace testsupport

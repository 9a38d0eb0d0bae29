#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sightline/platform/geometry.hpp"
#include "sightline/platform/screen_capture.hpp"

namespace testsupport {

// A colour as 0xRRGGBB.
using Rgb = uint32_t;

struct TextStyle {
  std::string font = "DejaVu Sans";
  double pixelSize = 14;  // the em size in pixels
  bool bold = false;
  bool lightOnDark = false;  // white text on black instead of black on white
  // Colours that replace the black and white picked by `lightOnDark`.
  std::optional<Rgb> ink;
  std::optional<Rgb> background;
};

// An image of text lines and where each line's ink lies.
struct TextImage {
  sightline::Image image;                 // BGRA
  std::vector<sightline::Rect> lineBoxes;  // pixels, top-left origin, one per line
};

// Lines one below the other, left-aligned: the first line box's top left at (margin, margin),
// each next line `lineAdvance` font heights lower.
struct LineLayout {
  double margin = 0;
  double lineAdvance = 1.5;
};

// Renders the lines on a width x height image (cairo with its default hinting and grayscale
// antialiasing, as a desktop draws UI text) filled with the style's background. The margin
// defaults to one em.
TextImage renderText(const std::vector<std::string>& lines, const TextStyle& style, int width,
                     int height);
TextImage renderText(const std::vector<std::string>& lines, const TextStyle& style,
                     const LineLayout& layout, int width, int height);

// Where the lines' ink lies when drawn in that layout, without drawing them.
std::vector<sightline::Rect> lineInkBoxes(const std::vector<std::string>& lines,
                                          const TextStyle& style, const LineLayout& layout);

// A line of text placed at (x, y), the top left of its line box, in pixels.
struct Label {
  std::string text;
  double x = 0;
  double y = 0;
  TextStyle style;  // its lightOnDark picks the text colour only
};

// Renders labels on a plain background, black or white, as a call window shows names, controls
// and captions.
sightline::Image renderLabels(const std::vector<Label>& labels, bool darkBackground, int width,
                              int height);

// Two images joined into one, as two panels of a window meet: `second` to the right of `first`
// (top-aligned) or below it (left-aligned). What neither covers takes the first pixel of `first`.
sightline::Image sideBySide(const sightline::Image& first, const sightline::Image& second);
sightline::Image stacked(const sightline::Image& first, const sightline::Image& second);

// Writes a BGRA image as a PNG file; false when it can't be written.
bool writePng(const sightline::Image& image, const std::string& path);

}  // namespace testsupport

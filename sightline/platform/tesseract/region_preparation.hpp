#pragma once

#include <cstdint>
#include <memory>

#include "sightline/platform/screen_capture.hpp"

struct Pix;

namespace sightline {

struct PixDeleter {
  void operator()(Pix* pix) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// What is done to a region before recognition. Screen text is small, on panels of any level and
// colour, light on dark as often as dark on light, while the engine reads best black text on
// white with lines some 30 pixels high. Its own thresholding takes one level for the whole image,
// so a region whose background is neither white nor black must be brought to white first.
struct PreparationSteps {
  bool normaliseLevels = true;  // background to white and text to black, either polarity
  int backgroundWindow = 31;    // side of the square, in source pixels, the background is taken in
  double upscale = 1.5;         // enlargement of small regions (1 = none)
  int64_t upscaleBudgetPixels = 1'000'000;  // the enlarged region stays within this many pixels
  int border = 10;  // white margin added around the region, in output pixels
};

// An 8-bit grayscale image ready for the engine, and how its pixels map to the source region.
struct PreparedRegion {
  PixPtr pix;
  double scale = 1;
  int border = 0;
  int64_t sourceWidth = 0;
  int64_t sourceHeight = 0;
};

// A box in source-region pixels: left and top inclusive, right and bottom exclusive.
struct SourceBox {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
};

// Converts a BGRA image (of valid layout) to the engine's input. `pix` stays empty when an image
// operation fails for lack of memory.
PreparedRegion prepareRegion(const Image& image, const PreparationSteps& steps);

// Maps a box found in the prepared image back to the source region, clipped to it.
SourceBox toSourceBox(const PreparedRegion& region, int left, int top, int right, int bottom);

}  // namespace sightline

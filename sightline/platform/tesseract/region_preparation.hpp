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

// What is done to a region before recognition. Screen text is small and often light on dark,
// while the engine reads best dark text on a light ground with lines some 30 pixels high.
struct PreparationSteps {
  bool invertLightOnDark = true;       // a region whose background is dark is inverted
  int maxUpscale = 2;                  // whole-number enlargement of small regions (1 = none)
  int64_t upscaleBudgetPixels = 1'500'000;  // the enlarged region stays within this many pixels
  int border = 10;                     // white margin added around the region, in output pixels
};

// An 8-bit grayscale image ready for the engine, and how its pixels map to the source region.
struct PreparedRegion {
  PixPtr pix;
  int scale = 1;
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

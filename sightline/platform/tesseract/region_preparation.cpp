#include "sightline/platform/tesseract/region_preparation.hpp"

#include <algorithm>
#include <array>

#include <leptonica/allheaders.h>

namespace sightline {
namespace {

// Luma (ITU-R BT.601) of a BGRA pixel, in integer arithmetic.
uint8_t luma(const uint8_t* bgra) {
  return static_cast<uint8_t>((114 * bgra[0] + 587 * bgra[1] + 299 * bgra[2] + 500) / 1000);
}

// The grayscale image and the median of its levels, which is the background's level wherever
// text covers less than half of the region.
PixPtr grayscale(const Image& image, uint8_t& medianLevel) {
  const auto width = static_cast<int>(image.width);
  const auto height = static_cast<int>(image.height);
  PixPtr gray(pixCreate(width, height, 8));
  if (!gray) return nullptr;
  std::array<int64_t, 256> histogram{};
  l_uint32* data = pixGetData(gray.get());
  const int wordsPerLine = pixGetWpl(gray.get());
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = image.pixels.data() + y * image.bytesPerRow;
    l_uint32* line = data + y * wordsPerLine;
    for (int x = 0; x < width; ++x) {
      const uint8_t level = luma(source + x * 4);
      ++histogram[level];
      SET_DATA_BYTE(line, x, level);
    }
  }
  const int64_t half = (image.width * image.height + 1) / 2;
  int64_t seen = 0;
  medianLevel = 255;
  for (int level = 0; level < 256; ++level) {
    seen += histogram[static_cast<size_t>(level)];
    if (seen >= half) {
      medianLevel = static_cast<uint8_t>(level);
      break;
    }
  }
  return gray;
}

// The largest factor up to `maxUpscale` whose result stays within the pixel budget.
int upscaleFactor(const Image& image, const PreparationSteps& steps) {
  for (int factor = steps.maxUpscale; factor > 1; --factor) {
    if (image.width * image.height * factor * factor <= steps.upscaleBudgetPixels) return factor;
  }
  return 1;
}

}  // namespace

void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

PreparedRegion prepareRegion(const Image& image, const PreparationSteps& steps) {
  PreparedRegion region;
  region.sourceWidth = image.width;
  region.sourceHeight = image.height;

  uint8_t background = 255;
  PixPtr pix = grayscale(image, background);
  if (!pix) return region;
  if (steps.invertLightOnDark && background < 128) pixInvert(pix.get(), pix.get());

  region.scale = upscaleFactor(image, steps);
  if (region.scale > 1) {
    const auto factor = static_cast<l_float32>(region.scale);
    pix.reset(pixScaleGrayLI(pix.get(), factor, factor));
    if (!pix) return region;
  }
  if (steps.border > 0) {
    pix.reset(pixAddBorder(pix.get(), steps.border, 255));
    if (!pix) return region;
    region.border = steps.border;
  }
  region.pix = std::move(pix);
  return region;
}

SourceBox toSourceBox(const PreparedRegion& region, int left, int top, int right, int bottom) {
  const auto toSource = [&](int value, int64_t limit, bool roundUp) {
    const int64_t shifted = value - region.border;
    const int64_t scaled =
        roundUp ? (shifted + region.scale - 1) / region.scale : shifted / region.scale;
    return std::clamp<int64_t>(scaled, 0, limit);
  };
  return SourceBox{toSource(left, region.sourceWidth, false),
                   toSource(top, region.sourceHeight, false),
                   toSource(right, region.sourceWidth, true),
                   toSource(bottom, region.sourceHeight, true)};
}

}  // namespace sightline

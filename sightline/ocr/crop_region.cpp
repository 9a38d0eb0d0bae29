#include "sightline/ocr/crop_region.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sightline/platform/image_layout.hpp"

namespace sightline {
namespace {

// Keeps a crop value usable in arithmetic: NaN becomes 0 and infinities the largest finite
// doubles of the right sign, so sums and comparisons stay ordered.
double finiteOrClamped(double value) {
  if (std::isnan(value)) return 0;
  constexpr double largest = 1e300;  // far beyond any image; leaves room for one sum
  return std::clamp(value, -largest, largest);
}

}  // namespace

std::optional<PixelRect> regionToRecognize(const Rect& crop, int64_t imageWidth,
                                           int64_t imageHeight) {
  if (imageWidth <= 0 || imageHeight <= 0) return std::nullopt;
  const Rect wanted = Rect{finiteOrClamped(crop.x), finiteOrClamped(crop.y),
                           finiteOrClamped(crop.width), finiteOrClamped(crop.height)}
                          .standardized();
  const double W = static_cast<double>(imageWidth);
  const double H = static_cast<double>(imageHeight);
  const double left = std::max(wanted.x, 0.0);
  const double top = std::max(wanted.y, 0.0);
  const double right = std::min(wanted.x + wanted.width, W);
  const double bottom = std::min(wanted.y + wanted.height, H);
  // No overlap, or one of zero width or height (as when the two only touch along an edge).
  if (!(left < right && top < bottom)) return std::nullopt;

  // Whole pixels: origin rounded down, far edges rounded up, then clipped to the image. All four
  // values lie within [0, W] or [0, H] here, so the conversions are exact.
  const int64_t x0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(left)), 0, imageWidth);
  const int64_t y0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(top)), 0, imageHeight);
  const int64_t x1 = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(right)), 0, imageWidth);
  const int64_t y1 = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(bottom)), 0, imageHeight);
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

std::optional<Image> cutOut(const Image& image, const PixelRect& region) {
  if (!hasValidLayout(image) || region.x < 0 || region.y < 0 || region.width <= 0 ||
      region.height <= 0 || region.width > image.width - region.x ||
      region.height > image.height - region.y) {
    return std::nullopt;
  }
  Image regionImage;
  regionImage.width = region.width;
  regionImage.height = region.height;
  regionImage.bytesPerRow = region.width * kBytesPerPixel;
  regionImage.pixels.resize(static_cast<size_t>(regionImage.bytesPerRow * region.height));
  for (int64_t row = 0; row < region.height; ++row) {
    const uint8_t* source = image.pixels.data() + (region.y + row) * image.bytesPerRow +
                            region.x * kBytesPerPixel;
    std::memcpy(regionImage.pixels.data() + row * regionImage.bytesPerRow, source,
                static_cast<size_t>(regionImage.bytesPerRow));
  }
  return regionImage;
}

}  // namespace sightline

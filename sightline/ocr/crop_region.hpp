#pragma once

#include <cstdint>
#include <optional>

#include "sightline/platform/geometry.hpp"
#include "sightline/platform/screen_capture.hpp"

namespace sightline {

// A rectangle of whole pixels inside an image, counted from its top-left pixel.
struct PixelRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;

  bool operator==(const PixelRect&) const = default;
};

// The part of a width x height image that a crop asks for: the crop (normalised so that a
// negative size extends towards smaller coordinates) intersected with the image, widened to whole
// pixels and clipped to the image. None when the two share no area, in which case the whole image
// is recognised. Non-finite crop values count as 0 (NaN) or as the far end of the range (±inf).
std::optional<PixelRect> regionToRecognize(const Rect& crop, int64_t imageWidth,
                                           int64_t imageHeight);

// A copy of the region's pixels, or none when the region does not lie inside the image or the
// image's pixel buffer is shorter than its size says.
std::optional<Image> cutOut(const Image& image, const PixelRect& region);

}  // namespace sightline

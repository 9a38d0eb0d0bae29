#include "sightline/platform/pipewire/pipewire_frame_region.hpp"

#include <algorithm>

namespace sightline {
namespace {

constexpr int64_t kBytesPerPixel = 4;

// [start, start + length) clipped to [0, limit), as (first, end); first >= end when empty.
// `length` is positive and `limit` not negative; the sum saturates instead of overflowing.
std::pair<int64_t, int64_t> clipSpan(int64_t start, int64_t length, int64_t limit) {
  int64_t end = 0;
  if (__builtin_add_overflow(start, length, &end)) end = INT64_MAX;
  return {std::clamp<int64_t>(start, 0, limit), std::clamp<int64_t>(end, 0, limit)};
}

}  // namespace

std::optional<BufferImage> bufferImage(const BufferPlaneLayout& layout) {
  if (layout.mappedSize == 0 || layout.chunkSize == 0) return std::nullopt;
  if (layout.formatWidth == 0 || layout.formatHeight == 0) return std::nullopt;
  const auto mapped = static_cast<int64_t>(std::min<uint64_t>(layout.mappedSize, INT64_MAX));
  const int64_t offset = int64_t{layout.chunkOffset} % mapped;
  if (offset % kBytesPerPixel != 0) return std::nullopt;
  const int64_t valid = std::min<int64_t>(layout.chunkSize, mapped - offset);

  const int64_t stride =
      layout.chunkStride != 0 ? layout.chunkStride : int64_t{layout.formatWidth} * kBytesPerPixel;
  if (stride < kBytesPerPixel || stride % kBytesPerPixel != 0) return std::nullopt;

  BufferImage image;
  image.offset = offset;
  image.stride = stride;
  image.width = std::min<int64_t>(layout.formatWidth, stride / kBytesPerPixel);
  const int64_t rowBytes = image.width * kBytesPerPixel;
  if (valid < rowBytes) return std::nullopt;
  // The last row needs only its pixels, not the whole stride after it.
  const int64_t wholeRows = (valid - rowBytes) / stride + 1;
  image.height = std::min<int64_t>(layout.formatHeight, wholeRows);
  return image;
}

CropRect clipCrop(const CropRect& crop, int64_t width, int64_t height) {
  if (crop.empty() || width <= 0 || height <= 0) return {};
  const auto [left, right] = clipSpan(crop.x, crop.width, width);
  const auto [top, bottom] = clipSpan(crop.y, crop.height, height);
  if (left >= right || top >= bottom) return {};
  return {left, top, right - left, bottom - top};
}

}  // namespace sightline

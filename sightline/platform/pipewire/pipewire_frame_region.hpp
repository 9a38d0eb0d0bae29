#pragma once

#include <cstdint>
#include <optional>

namespace sightline {

// A rectangle of a video buffer in pixels: origin at the top left, y growing downwards. Empty when
// either side is zero or negative.
struct CropRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const CropRect&) const = default;
};

// What a producer says about the pixels of one buffer plane. None of it is trusted.
struct BufferPlaneLayout {
  uint64_t mappedSize = 0;   // bytes readable from the start of the mapping
  uint32_t chunkOffset = 0;  // where the valid bytes start, modulo the mapped size
  uint32_t chunkSize = 0;    // how many bytes are valid
  int32_t chunkStride = 0;   // bytes from one row to the next; zero for tightly packed rows
  uint32_t formatWidth = 0;  // the negotiated picture size
  uint32_t formatHeight = 0;
};

// The picture a buffer's chunk holds, cut down to what lies inside the mapping: `height` rows of
// `width` four-byte pixels, `stride` bytes apart, the first at `offset` bytes into the mapping.
// Every byte of every row is readable.
struct BufferImage {
  int64_t offset = 0;
  int64_t stride = 0;
  int64_t width = 0;
  int64_t height = 0;
};

// The picture of a buffer plane, or none when it holds no whole row: an empty chunk (producers
// send those for cursor-only updates), a stride that is negative, not a multiple of four or
// shorter than a pixel, or an offset off a pixel boundary. A chunk shorter than the format's rows
// gives fewer rows, a stride shorter than the format's width narrower rows: nothing is read
// outside the mapping.
std::optional<BufferImage> bufferImage(const BufferPlaneLayout& layout);

// What of `crop` lies inside a `width` × `height` picture; empty when they do not overlap. Any
// values, however large, are safe.
CropRect clipCrop(const CropRect& crop, int64_t width, int64_t height);

}  // namespace sightline

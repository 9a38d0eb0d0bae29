#pragma once

#include <cstdint>
#include <optional>

#include "sightline/platform/pipewire/pipewire_window_stream.hpp"

struct spa_buffer;

namespace sightline {

// The pixels of one buffer that make a frame: `height` rows of `width` four-byte pixels (BGRA,
// or BGRx when `hasAlpha` is false), `stride` bytes apart from `pixels`, all inside the buffer's
// mapped memory and valid while the buffer is not given back.
struct BufferFrame {
  const uint8_t* pixels = nullptr;
  int64_t stride = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool hasAlpha = false;
};

// The negotiated picture: its size and whether its fourth byte is alpha (BGRA) or padding (BGRx).
struct VideoFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  bool hasAlpha = false;
};

// The frame a buffer carries, cut to the rectangle `adjustCrop` chooses from the producer's
// VideoCrop region (or the whole picture), or none when the buffer is to be skipped: flagged
// corrupted, empty (a cursor-only update), not mapped or not in shared memory, its layout not
// holding a whole row, its address off a pixel boundary, or the rectangle empty once clipped.
std::optional<BufferFrame> bufferFrame(const spa_buffer& buffer, const VideoFormat& format,
                                       const PipeWireWindowStream::CropAdjuster& adjustCrop);

}  // namespace sightline

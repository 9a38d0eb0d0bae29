#include "sightline/platform/pipewire/pipewire_buffer_frame.hpp"

#include <cstdint>

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

namespace sightline {

std::optional<BufferFrame> bufferFrame(const spa_buffer& buffer, const VideoFormat& format,
                                       const PipeWireWindowStream::CropAdjuster& adjustCrop) {
  auto& mutableBuffer = const_cast<spa_buffer&>(buffer);  // the lookups take no const
  const auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(&mutableBuffer, SPA_META_Header, sizeof(spa_meta_header)));
  if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return std::nullopt;
  if (buffer.n_datas < 1 || !buffer.datas) return std::nullopt;

  const spa_data& plane = buffer.datas[0];
  if (plane.type != SPA_DATA_MemFd && plane.type != SPA_DATA_MemPtr) return std::nullopt;
  if (!plane.data || !plane.chunk) return std::nullopt;
  const spa_chunk& chunk = *plane.chunk;
  if (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED) return std::nullopt;

  const auto image = bufferImage({plane.maxsize, chunk.offset, chunk.size, chunk.stride,
                                  format.width, format.height});
  if (!image) return std::nullopt;
  const auto* base = static_cast<const uint8_t*>(plane.data) + image->offset;
  if (reinterpret_cast<uintptr_t>(base) % 4 != 0) return std::nullopt;

  CropRect marked{0, 0, image->width, image->height};
  const auto* crop = static_cast<const spa_meta_region*>(
      spa_buffer_find_meta_data(&mutableBuffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  // A region of no size marks nothing: the producer left the meta unset.
  if (crop && crop->region.size.width > 0 && crop->region.size.height > 0) {
    marked = {crop->region.position.x, crop->region.position.y, crop->region.size.width,
              crop->region.size.height};
  }
  // Both sides fit an int: the mapped size is 32-bit and a row holds at least one pixel.
  const CropRect chosen = adjustCrop ? adjustCrop(marked, static_cast<int>(image->width),
                                                  static_cast<int>(image->height))
                                     : marked;
  const CropRect cut = clipCrop(chosen, image->width, image->height);
  if (cut.empty()) return std::nullopt;

  BufferFrame frame;
  frame.pixels = base + cut.y * image->stride + cut.x * 4;
  frame.stride = image->stride;
  frame.width = cut.width;
  frame.height = cut.height;
  frame.hasAlpha = format.hasAlpha;
  return frame;
}

}  // namespace sightline

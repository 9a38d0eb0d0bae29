#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hostkit/frame_ring_layout.hpp"

namespace sightline {

// The frame ring file: a 64-byte header followed by three slots of BGRA frames, created under
// /tmp, mapped shared and filled by one writer. Readers in other processes map the same file and
// rely only on the header's store order. The layout is in hostkit/frame_ring_layout.hpp.
//
// The object owns its mapping and descriptor and releases both when it goes; the file itself
// stays until `destroy` removes it.
class ShmRing {
 public:
  static constexpr int64_t headerBytes = hostkit::frame_ring::headerBytes;
  static constexpr int64_t slotCount = hostkit::frame_ring::slotCount;

  // Creates (or reuses) the ring file of this process, sizes it, maps it and writes the header.
  // None when any step fails (also when /tmp has no room for every block of the file); the
  // failure carries no reason and leaves no file of ours behind.
  static std::unique_ptr<ShmRing> create(int64_t width, int64_t height);

  // "/tmp/kelva-vision-<pid>.shm": the one path every ring of this process uses.
  static std::string pathForThisProcess();

  ~ShmRing();
  ShmRing(const ShmRing&) = delete;
  ShmRing& operator=(const ShmRing&) = delete;

  // Copies one frame into the next slot and publishes it. `source` must hold `height` rows
  // `srcStride` bytes apart, each with at least `stride` readable bytes. Never from two threads at
  // once.
  void writeFrame(const uint8_t* source, int64_t srcStride);

  // The slot the next frame goes into: `height` rows of `stride` bytes, no gaps. A writer that
  // produces its pixels in place (scaling straight into the slot) fills all of it, then calls
  // `publishNextSlot`. Readers may be reading the newest frame meanwhile, never this slot.
  uint8_t* nextSlot() const;

  // Publishes the frame written into `nextSlot`: frameCount + 1, then the next writeIndex, both
  // with release ordering, so a reader that sees either also sees the pixels.
  void publishNextSlot();

  // Removes the file from its path. The mapping stays usable until the object goes; a reader that
  // has the file mapped keeps its mapping.
  void destroy();

  const std::string& path() const { return path_; }
  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  int64_t stride() const { return stride_; }
  int64_t totalBytes() const { return totalBytes_; }

 private:
  ShmRing(std::string path, int64_t width, int64_t height, int fd, uint8_t* map);
  void writeHeader();
  uint32_t* headerWord(int64_t offset) const;

  std::string path_;
  int64_t width_;
  int64_t height_;
  int64_t stride_;
  int64_t totalBytes_;
  int fd_;
  uint8_t* map_;
  // The writer's own copy of the header's write index: a value a reader wrote into the shared
  // header can never steer a copy outside the mapping.
  uint32_t writeIndex_ = 0;
};

}  // namespace sightline

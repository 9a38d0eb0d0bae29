#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sightline {

// The frame ring file: a 64-byte header followed by three slots of BGRA frames, created under
// /tmp, mapped shared and filled by one writer. Readers in other processes map the same file and
// rely only on the header's store order (docs/capture.md describes the reader's side).
//
// Header (little-endian): magic 0x4B4C5631 at 0, width at 4, height at 8, stride at 12,
// slotCount at 16, frameCount at 20, writeIndex at 24; bytes 28-63 reserved.
class ShmRing {
 public:
  static constexpr int64_t headerBytes = 64;
  static constexpr int64_t slotCount = 3;
  static constexpr uint32_t magic = 0x4B4C5631;  // "KLV1"

  // Creates (or reuses) the ring file of this process, sizes it, maps it and writes the header.
  // None when any step fails; the failure carries no reason.
  static std::unique_ptr<ShmRing> create(int64_t width, int64_t height);

  // "/tmp/kelva-vision-<pid>.shm": the one path every ring of this process uses.
  static std::string pathForThisProcess();

  ShmRing(const ShmRing&) = delete;
  ShmRing& operator=(const ShmRing&) = delete;

  // Copies one frame into the next slot and publishes it: pixels, then frameCount, then
  // writeIndex, the two header stores with release ordering. `source` must hold `height` rows
  // `srcStride` bytes apart, each with at least `stride` readable bytes. Never from two threads at
  // once; never after `destroy`.
  void writeFrame(const uint8_t* source, int64_t srcStride);

  // Unmaps the file, closes it and removes it. Called exactly once; dropping the object without it
  // leaves mapping, descriptor and file in place.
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

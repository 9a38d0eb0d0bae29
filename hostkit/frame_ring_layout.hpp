// The layout of sightline's frame ring file, shared by the writer and the readers: the one place
// its numbers are written down. C++20, no dependencies; installed beside frame_ring_reader.hpp.
//
// A 64-byte little-endian header, then three slots of stride * height bytes of BGRA pixels, rows
// top to bottom:
//
//   offset  size  field
//        0     4  magic       0x4B4C5631 (the bytes 31 56 4C 4B: "KLV1" read as a number)
//        4     4  width       pixels, signed
//        8     4  height      rows, signed
//       12     4  stride      bytes per slot row: width * 4, signed
//       16     4  slotCount   3, signed
//       20     4  frameCount  frames completed, unsigned, wraps from 0xFFFFFFFF to 0
//       24     4  writeIndex  the slot the next frame goes into, 0..2, signed
//       28    36  reserved
//       64        slot 0, slot 1, slot 2
//
// One writer, no lock: the writer copies a frame into slot writeIndex, then stores frameCount + 1,
// then the next writeIndex, both with release ordering. The newest complete frame is in slot
// (writeIndex + 2) mod 3.
#pragma once

#include <cstdint>
#include <string>

namespace hostkit::frame_ring {

inline constexpr uint32_t magic = 0x4B4C5631;
inline constexpr int64_t headerBytes = 64;
inline constexpr int32_t slotCount = 3;
inline constexpr int64_t bytesPerPixel = 4;

inline constexpr int64_t magicOffset = 0;
inline constexpr int64_t widthOffset = 4;
inline constexpr int64_t heightOffset = 8;
inline constexpr int64_t strideOffset = 12;
inline constexpr int64_t slotCountOffset = 16;
inline constexpr int64_t frameCountOffset = 20;
inline constexpr int64_t writeIndexOffset = 24;

// Every ring of one sightline process lives at "/tmp/kelva-vision-<pid>.shm".
inline constexpr const char* pathPrefix = "/tmp/kelva-vision-";
inline constexpr const char* pathSuffix = ".shm";

inline std::string pathForProcess(long pid) {
  return pathPrefix + std::to_string(pid) + pathSuffix;
}

// The file's size for frames of `height` rows of `stride` bytes.
constexpr int64_t fileBytes(int64_t stride, int64_t height) {
  return headerBytes + slotCount * stride * height;
}

// Where slot `slot` starts in the file.
constexpr int64_t slotOffset(int64_t slot, int64_t stride, int64_t height) {
  return headerBytes + slot * stride * height;
}

// The slot that holds the newest complete frame, given the published write index.
constexpr uint32_t newestSlot(uint32_t writeIndex) {
  return (writeIndex % slotCount + slotCount - 1) % slotCount;
}

}  // namespace hostkit::frame_ring

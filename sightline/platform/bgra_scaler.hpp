#pragma once

#include <cstdint>
#include <vector>

namespace sightline {

// Scales BGRA images of one size to another, bilinearly: each destination pixel's centre is
// mapped into the source and its two neighbours along each axis are weighted with 6-bit weights
// that sum to exactly 64, so a flat colour keeps its exact level at any scale (white stays 255).
// The taps are worked out once per pair of sizes; scaling a frame allocates nothing. A scaler
// keeps a row of partial sums while it works, so it serves one thread at a time.
//
// Frames that shrink at most by half along each axis (every capture of a window up to 1440 rows)
// take a vectorised path of our own on processors with AVX2; everything else goes through
// pixman's bilinear filter, which keeps levels too, at about three times the cost.
class BgraScaler {
 public:
  BgraScaler(int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height);

  bool scales(int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height) const {
    return sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ && width == width_ &&
           height == height_;
  }

  // Writes the scaled source into `destination`, rows `destinationStride` bytes apart. A source
  // without alpha (depth 24) is written opaque on the way.
  void scale(const uint8_t* source, int64_t sourceStride, uint8_t* destination,
             int64_t destinationStride, bool sourceHasAlpha);

 private:
  // One source row pair and its weights for a destination row.
  struct RowTaps {
    int64_t first = 0;
    uint8_t secondWeight = 0;  // out of 64; the first row weighs 64 - secondWeight
  };

  bool vectorised() const { return !rows_.empty(); }
  void scaleVectorised(const uint8_t* source, int64_t sourceStride, uint8_t* destination,
                       int64_t destinationStride, bool sourceHasAlpha);
  void scaleWithPixman(const uint8_t* source, int64_t sourceStride, uint8_t* destination,
                       int64_t destinationStride, bool sourceHasAlpha) const;

  int64_t sourceWidth_;
  int64_t sourceHeight_;
  int64_t width_;
  int64_t height_;

  // The vectorised path's taps; empty when it is not taken. Destination pixels go in pairs
  // (padded to groups of eight); a pair reads 16 source bytes from `pairStart`, which its shuffle
  // interleaves into (left, right) byte pairs per channel for its weights.
  std::vector<RowTaps> rows_;
  std::vector<int32_t> pairStart_;    // byte offset in the source row
  std::vector<uint8_t> pairShuffle_;  // 16 bytes per pair
  std::vector<int8_t> pairWeights_;   // 16 bytes per pair

  // One source row's horizontal sums (16 bits per channel, one vector per four pixels), kept
  // from one destination row to the next that shares the row, so each row is summed once.
  struct alignas(32) SumVector {
    int16_t channels[16];
  };
  std::vector<SumVector> rowSums_;
};

// Writes a BGRA image at another size (or the same) into `destination`, rows `destinationStride`
// bytes apart, in one pass: scaled as BgraScaler does, or copied. A source of depth 24 carries
// no alpha: its pixels are written opaque on the way.
void scaleBgra(const uint8_t* source, int64_t sourceStride, int64_t sourceWidth,
               int64_t sourceHeight, uint8_t* destination, int64_t destinationStride,
               int64_t width, int64_t height, bool sourceHasAlpha);

}  // namespace sightline

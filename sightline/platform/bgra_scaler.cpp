#include "sightline/platform/bgra_scaler.hpp"

#include <algorithm>
#include <cstring>

#include <pixman.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sightline {
namespace {

constexpr int kWeightBits = 6;
constexpr int kWeightSum = 1 << kWeightBits;  // 64
constexpr int kPixelsPerGroup = 8;            // destination pixels per vector step
constexpr int64_t kPrefetchDistance = 1024;    // bytes ahead of a row's reads
constexpr int64_t kRowsAhead = 4;              // rows ahead whose pages are asked for
constexpr int64_t kPageSize = 4096;

// Where destination pixel `index` of `count` samples a source of `sourceCount` pixels along one
// axis: the left neighbour and the right neighbour's weight out of 64. Centres map to centres;
// positions outside the source clamp to its edge pixels. The left neighbour is never the last
// pixel, so its right neighbour always exists (with weight 64 at the far edge).
struct Tap {
  int64_t left = 0;
  int secondWeight = 0;
};
Tap tapFor(int64_t index, int64_t count, int64_t sourceCount) {
  if (sourceCount == 1) return {0, 0};
  // The centre in 64ths of a source pixel, rounded: ((2i + 1) * S / (2 * D) - 1/2) * 64.
  int64_t position = ((2 * index + 1) * sourceCount * kWeightSum + count) / (2 * count) -
                     kWeightSum / 2;
  position = std::clamp<int64_t>(position, 0, (sourceCount - 1) * kWeightSum);
  Tap tap{position >> kWeightBits, static_cast<int>(position & (kWeightSum - 1))};
  if (tap.left == sourceCount - 1) tap = {sourceCount - 2, kWeightSum};
  return tap;
}

bool hasAvx2() {
#if defined(__x86_64__)
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
#else
  return false;
#endif
}

#if defined(__x86_64__)

// (sum + 32) / 64 for 16-bit sums of bytes weighted out of 64: a rounding multiply by 2^9.
__attribute__((target("avx2"))) inline __m256i roundedDivideBy64(__m256i sums) {
  return _mm256_mulhrs_epi16(sums, _mm256_set1_epi16(1 << (15 - kWeightBits)));
}

// Two pairs of destination pixels, one per 128-bit lane, as 16-bit sums of weighted channel
// values (64 times the value): 16 source bytes from each start, interleaved by the shuffle and
// weighted.
__attribute__((target("avx2"))) inline __m256i pairSums(const uint8_t* row, const int32_t* start,
                                                         const uint8_t* shuffle,
                                                         const int8_t* weights) {
  const __m256i pixels =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + start[1]),
                          reinterpret_cast<const __m128i*>(row + start[0]));
  const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle));
  const __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
  return _mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, order), weight);
}

// Eight destination pixels from one source row. The group's taps hold pairs 0 and 2 in their
// first half and pairs 1 and 3 in their second, so that packing puts the pixels back in order.
__attribute__((target("avx2"))) inline __m256i scaleGroup(const uint8_t* row,
                                                           const int32_t* start,
                                                           const uint8_t* shuffle,
                                                           const int8_t* weights) {
  const __m256i low = pairSums(row, start, shuffle, weights);
  const __m256i high = pairSums(row, start + 2, shuffle + 32, weights + 32);
  return _mm256_packus_epi16(roundedDivideBy64(low), roundedDivideBy64(high));
}

// Eight destination pixels weighed along the column between two source rows' horizontal sums
// (64 times the value, in the halves pairSums gives): first + (second − first) × w / 64, then
// divided by 64. `factor` is w × 2^9 (0 < w < 64). A flat colour's sums are equal, so it stays
// exact.
__attribute__((target("avx2"))) inline __m256i blendGroup(__m256i firstLow, __m256i firstHigh,
                                                           __m256i secondLow, __m256i secondHigh,
                                                           __m256i factor, __m256i opaque) {
  const __m256i low = _mm256_add_epi16(
      firstLow, _mm256_mulhrs_epi16(_mm256_sub_epi16(secondLow, firstLow), factor));
  const __m256i high = _mm256_add_epi16(
      firstHigh, _mm256_mulhrs_epi16(_mm256_sub_epi16(secondHigh, firstHigh), factor));
  return _mm256_or_si256(_mm256_packus_epi16(roundedDivideBy64(low), roundedDivideBy64(high)),
                         opaque);
}

// Eight destination pixels between two source rows, opaque where `opaque` says so. The first
// row's horizontal sums come from `sums` when `firstIsSummed`, else from `first`; the second
// row's sums then replace them in `sums`, since the next destination row mostly starts at that
// row. Reading the source inside the arithmetic lets its loads from memory overlap the work; the
// prefetch a little ahead in the row keeps the loads of a frame just written by another core
// from stalling it. Always inlined: left out of line, as GCC chose for one variant, every call
// passed the row's pointers through memory and the loop ran a third slower.
template <bool firstIsSummed>
__attribute__((target("avx2"), always_inline)) inline __m256i groupBetweenRows(
    const uint8_t* first, const uint8_t* second, const int32_t* start, const uint8_t* shuffle,
    const int8_t* weights, __m256i* sums, __m256i factor, __m256i opaque) {
  _mm_prefetch(reinterpret_cast<const char*>(second + start[0] + kPrefetchDistance),
               _MM_HINT_T0);
  const __m256i firstLow =
      firstIsSummed ? _mm256_load_si256(sums) : pairSums(first, start, shuffle, weights);
  const __m256i firstHigh = firstIsSummed
                                ? _mm256_load_si256(sums + 1)
                                : pairSums(first, start + 2, shuffle + 32, weights + 32);
  const __m256i secondLow = pairSums(second, start, shuffle, weights);
  const __m256i secondHigh = pairSums(second, start + 2, shuffle + 32, weights + 32);
  _mm256_store_si256(sums, secondLow);
  _mm256_store_si256(sums + 1, secondHigh);
  return blendGroup(firstLow, firstHigh, secondLow, secondHigh, factor, opaque);
}

// A destination row between two source rows (0 < secondWeight < 64), its groups as above.
template <bool firstIsSummed>
__attribute__((target("avx2"))) void scaleRowBetweenRows(const uint8_t* first,
                                                          const uint8_t* second, int secondWeight,
                                                          const int32_t* start,
                                                          const uint8_t* shuffle,
                                                          const int8_t* weights, __m256i* sums,
                                                          uint8_t* out, int64_t width,
                                                          uint32_t alpha) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(alpha));
  const __m256i factor =
      _mm256_set1_epi16(static_cast<int16_t>(secondWeight << (15 - kWeightBits)));
  int64_t x = 0;
#pragma GCC unroll 2
  for (; x + kPixelsPerGroup <= width;
       x += kPixelsPerGroup, start += 4, shuffle += 64, weights += 64, sums += 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4),
                        groupBetweenRows<firstIsSummed>(first, second, start, shuffle, weights,
                                                        sums, factor, opaque));
  }
  if (x < width) {
    // The last, partial group, as in scaleRow.
    alignas(32) uint8_t last[kPixelsPerGroup * 4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(last),
                       groupBetweenRows<firstIsSummed>(first, second, start, shuffle, weights,
                                                       sums, factor, opaque));
    std::memcpy(out + x * 4, last, static_cast<size_t>((width - x) * 4));
  }
}

// Asks for one line of every page of `bytes` from `start`. Run a few rows ahead, it lets the
// address translations of the coming rows (a page walk each, costly under a hypervisor) happen
// while the current row is worked on.
inline void prefetchPages(const uint8_t* start, int64_t bytes) {
  for (int64_t offset = 0; offset < bytes; offset += kPageSize) {
    _mm_prefetch(reinterpret_cast<const char*>(start + offset), _MM_HINT_T0);
  }
  _mm_prefetch(reinterpret_cast<const char*>(start + bytes - 1), _MM_HINT_T0);
}

__attribute__((target("avx2"))) void scaleRow(const uint8_t* row, const int32_t* start,
                                               const uint8_t* shuffle, const int8_t* weights,
                                               uint8_t* out, int64_t width, uint32_t alpha) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(alpha));
  int64_t x = 0;
  for (; x + kPixelsPerGroup <= width; x += kPixelsPerGroup) {
    const int64_t pair = x / 2;
    const __m256i result = _mm256_or_si256(
        scaleGroup(row, start + pair, shuffle + 16 * pair, weights + 16 * pair), opaque);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), result);
  }
  if (x < width) {
    // The last, partial group: its padding pairs read valid source pixels; only the real ones
    // are kept.
    const int64_t pair = x / 2;
    alignas(32) uint8_t last[kPixelsPerGroup * 4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(last),
                       _mm256_or_si256(scaleGroup(row, start + pair, shuffle + 16 * pair,
                                                  weights + 16 * pair),
                                       opaque));
    std::memcpy(out + x * 4, last, static_cast<size_t>((width - x) * 4));
  }
}

#endif

}  // namespace

BgraScaler::BgraScaler(int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), width_(width), height_(height) {
  // The vector path reads 16 source bytes (four pixels) per destination pair, which holds both
  // pixels' neighbours only while neighbouring pixels are at most two source pixels apart.
  const bool vectorFits = hasAvx2() && width > 0 && height > 0 && sourceWidth >= 4 &&
                          sourceHeight >= 1 && sourceWidth <= 2 * width &&
                          sourceHeight <= 2 * height &&
                          (sourceWidth != width || sourceHeight != height);
  if (!vectorFits) return;

  rows_.resize(static_cast<size_t>(height));
  for (int64_t y = 0; y < height; ++y) {
    const Tap tap = tapFor(y, height, sourceHeight);
    rows_[static_cast<size_t>(y)] = {tap.left, static_cast<uint8_t>(tap.secondWeight)};
  }

  const int64_t paddedWidth = (width + kPixelsPerGroup - 1) / kPixelsPerGroup * kPixelsPerGroup;
  const int64_t pairs = paddedWidth / 2;
  pairStart_.resize(static_cast<size_t>(pairs));
  pairShuffle_.resize(static_cast<size_t>(pairs * 16));
  pairWeights_.resize(static_cast<size_t>(pairs * 16));
  rowSums_.resize(static_cast<size_t>(paddedWidth / kPixelsPerGroup * 2));
  for (int64_t pair = 0; pair < pairs; ++pair) {
    // Padding pixels past the right edge sample the last pixel; they are never stored.
    const Tap taps[2] = {tapFor(std::min(2 * pair, width - 1), width, sourceWidth),
                         tapFor(std::min(2 * pair + 1, width - 1), width, sourceWidth)};
    const int64_t start = std::min(taps[0].left, sourceWidth - 4);
    // Within a group of four pairs, pairs 1 and 2 trade places (see scaleGroup).
    const int64_t inGroup = pair % 4;
    const int64_t slot = pair - inGroup + (inGroup == 1 ? 2 : inGroup == 2 ? 1 : inGroup);
    pairStart_[static_cast<size_t>(slot)] = static_cast<int32_t>(start * 4);
    for (int pixel = 0; pixel < 2; ++pixel) {
      for (int channel = 0; channel < 4; ++channel) {
        const size_t at = static_cast<size_t>(slot * 16 + pixel * 8 + channel * 2);
        pairShuffle_[at] = static_cast<uint8_t>((taps[pixel].left - start) * 4 + channel);
        pairShuffle_[at + 1] = static_cast<uint8_t>((taps[pixel].left + 1 - start) * 4 + channel);
        pairWeights_[at] = static_cast<int8_t>(kWeightSum - taps[pixel].secondWeight);
        pairWeights_[at + 1] = static_cast<int8_t>(taps[pixel].secondWeight);
      }
    }
  }
}

void BgraScaler::scale(const uint8_t* source, int64_t sourceStride, uint8_t* destination,
                       int64_t destinationStride, bool sourceHasAlpha) {
  if (vectorised()) {
    scaleVectorised(source, sourceStride, destination, destinationStride, sourceHasAlpha);
  } else {
    scaleWithPixman(source, sourceStride, destination, destinationStride, sourceHasAlpha);
  }
}

void BgraScaler::scaleVectorised(const uint8_t* source, int64_t sourceStride,
                                 uint8_t* destination, int64_t destinationStride,
                                 bool sourceHasAlpha) {
#if defined(__x86_64__)
  const uint32_t alpha = sourceHasAlpha ? 0 : 0xFF000000u;
  __m256i* sums = reinterpret_cast<__m256i*>(rowSums_.data());
  int64_t summedRow = -1;  // the source row whose horizontal sums `sums` holds
  for (int64_t y = 0; y < height_; ++y) {
    const RowTaps& tap = rows_[static_cast<size_t>(y)];
    const uint8_t* row = source + tap.first * sourceStride;
    uint8_t* out = destination + y * destinationStride;
    prefetchPages(source + std::min(tap.first + kRowsAhead, sourceHeight_ - 1) * sourceStride,
                  sourceWidth_ * 4);
    if (y + kRowsAhead < height_) {
      prefetchPages(destination + (y + kRowsAhead) * destinationStride, width_ * 4);
    }
    if (tap.secondWeight == 0 || tap.secondWeight == kWeightSum) {
      scaleRow(tap.secondWeight == 0 ? row : row + sourceStride, pairStart_.data(),
               pairShuffle_.data(), pairWeights_.data(), out, width_, alpha);
    } else {
      const auto scaleBetween =
          summedRow == tap.first ? scaleRowBetweenRows<true> : scaleRowBetweenRows<false>;
      scaleBetween(row, row + sourceStride, tap.secondWeight, pairStart_.data(),
                   pairShuffle_.data(), pairWeights_.data(), sums, out, width_, alpha);
      summedRow = tap.first + 1;
    }
  }
#else
  scaleWithPixman(source, sourceStride, destination, destinationStride, sourceHasAlpha);
#endif
}

void BgraScaler::scaleWithPixman(const uint8_t* source, int64_t sourceStride,
                                 uint8_t* destination, int64_t destinationStride,
                                 bool sourceHasAlpha) const {
  // pixman's a8r8g8b8 is a native-endian word with alpha on top: the bytes B, G, R, A on this
  // little-endian machine, our BGRA. Copying x8r8g8b8 into a8r8g8b8 sets alpha to 255.
  pixman_image_t* from = pixman_image_create_bits(
      sourceHasAlpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, static_cast<int>(sourceWidth_),
      static_cast<int>(sourceHeight_),
      reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(source)), static_cast<int>(sourceStride));
  pixman_image_t* to = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, static_cast<int>(width_), static_cast<int>(height_),
      reinterpret_cast<uint32_t*>(destination), static_cast<int>(destinationStride));
  if (from && to) {
    if (sourceWidth_ != width_ || sourceHeight_ != height_) {
      // pixman's bilinear weights are 7-bit and sum to 128 along each axis.
      pixman_transform_t transform;
      pixman_transform_init_scale(
          &transform,
          pixman_double_to_fixed(static_cast<double>(sourceWidth_) / static_cast<double>(width_)),
          pixman_double_to_fixed(static_cast<double>(sourceHeight_) /
                                 static_cast<double>(height_)));
      pixman_image_set_transform(from, &transform);
      pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
      pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);  // edges repeat, never fade to black
    }
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0,
                             static_cast<int>(width_), static_cast<int>(height_));
  }
  if (from) pixman_image_unref(from);
  if (to) pixman_image_unref(to);
}

void scaleBgra(const uint8_t* source, int64_t sourceStride, int64_t sourceWidth,
               int64_t sourceHeight, uint8_t* destination, int64_t destinationStride,
               int64_t width, int64_t height, bool sourceHasAlpha) {
  BgraScaler(sourceWidth, sourceHeight, width, height)
      .scale(source, sourceStride, destination, destinationStride, sourceHasAlpha);
}

}  // namespace sightline

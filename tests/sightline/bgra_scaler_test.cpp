#include "sightline/platform/bgra_scaler.hpp"

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using sightline::BgraScaler;

struct Size {
  int64_t sourceWidth, sourceHeight, width, height;
};

std::string describe(const Size& s) {
  return std::to_string(s.sourceWidth) + "x" + std::to_string(s.sourceHeight) + " to " +
         std::to_string(s.width) + "x" + std::to_string(s.height);
}

// Shrinking by up to half (the capture sizes of windows up to 1440 rows), exactly half, by more
// than half, odd widths that leave a partial group of pixels, a source too narrow for vectors,
// and enlarging.
const Size kSizes[] = {
    {1280, 800, 1152, 720}, {1920, 1080, 1280, 720}, {1366, 768, 1280, 720},
    {1512, 982, 1108, 720}, {2560, 1440, 1280, 720}, {3840, 2160, 1280, 720},
    {13, 9, 7, 5},          {4, 4, 3, 3},            {3, 2, 2, 1},
    {5, 3, 9, 6},           {640, 480, 640, 480},
};

// Every byte of a flat image comes out as it went in, at every size: no darkening, white stays
// 255. A source without alpha comes out opaque whatever its padding byte held.
TEST(BgraScaler, AFlatColourKeepsItsExactLevelAtAnyScale) {
  const uint8_t colours[][4] = {
      {255, 255, 255, 255}, {0, 0, 0, 0}, {128, 128, 128, 128}, {1, 254, 127, 200}};
  for (const Size& size : kSizes) {
    BgraScaler scaler(size.sourceWidth, size.sourceHeight, size.width, size.height);
    for (const auto& colour : colours) {
      for (const bool hasAlpha : {true, false}) {
        std::vector<uint8_t> source(static_cast<size_t>(size.sourceWidth * size.sourceHeight * 4));
        for (size_t i = 0; i < source.size(); ++i) source[i] = colour[i % 4];
        const int64_t stride = size.width * 4 + 8;  // rows with padding of their own
        std::vector<uint8_t> out(static_cast<size_t>(stride * size.height), 0xEE);
        scaler.scale(source.data(), size.sourceWidth * 4, out.data(), stride, hasAlpha);
        int wrong = 0;
        for (int64_t y = 0; y < size.height; ++y) {
          for (int64_t x = 0; x < size.width * 4; ++x) {
            const uint8_t expected = x % 4 == 3 && !hasAlpha ? 255 : colour[x % 4];
            wrong += out[static_cast<size_t>(y * stride + x)] != expected;
          }
          for (int64_t x = size.width * 4; x < stride; ++x) {
            wrong += out[static_cast<size_t>(y * stride + x)] != 0xEE;  // padding untouched
          }
        }
        EXPECT_EQ(wrong, 0) << describe(size) << " colour " << int(colour[0]) << ","
                            << int(colour[1]) << "," << int(colour[2]) << "," << int(colour[3])
                            << (hasAlpha ? " with alpha" : " opaque");
      }
    }
  }
}

// Bilinear interpolation computed in floating point: centres map to centres, edges clamp.
double referenceAt(const std::vector<uint8_t>& source, const Size& s, int64_t x, int64_t y,
                   int channel) {
  const auto axis = [](int64_t i, int64_t count, int64_t sourceCount, int64_t& first,
                       int64_t& second, double& fraction) {
    double position = (static_cast<double>(i) + 0.5) * static_cast<double>(sourceCount) /
                          static_cast<double>(count) -
                      0.5;
    position = std::clamp(position, 0.0, static_cast<double>(sourceCount - 1));
    first = static_cast<int64_t>(std::floor(position));
    second = std::min(first + 1, sourceCount - 1);
    fraction = position - static_cast<double>(first);
  };
  int64_t x0, x1, y0, y1;
  double fx, fy;
  axis(x, s.width, s.sourceWidth, x0, x1, fx);
  axis(y, s.height, s.sourceHeight, y0, y1, fy);
  const auto at = [&](int64_t px, int64_t py) {
    return static_cast<double>(source[static_cast<size_t>((py * s.sourceWidth + px) * 4 + channel)]);
  };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
         (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// On noise, where any misplaced tap shows (by tens of levels), every channel is close to exact
// bilinear interpolation: 6-bit weights along each axis and a rounded intermediate row cost at
// most a few levels between neighbours of full contrast, and far less on average.
TEST(BgraScaler, FollowsBilinearInterpolation) {
  std::mt19937 random(7);
  for (const Size& size : kSizes) {
    std::vector<uint8_t> source(static_cast<size_t>(size.sourceWidth * size.sourceHeight * 4));
    for (auto& byte : source) byte = static_cast<uint8_t>(random());
    std::vector<uint8_t> out(static_cast<size_t>(size.width * size.height * 4));
    BgraScaler(size.sourceWidth, size.sourceHeight, size.width, size.height)
        .scale(source.data(), size.sourceWidth * 4, out.data(), size.width * 4, true);
    double worst = 0, total = 0;
    for (int64_t y = 0; y < size.height; ++y) {
      for (int64_t x = 0; x < size.width; ++x) {
        for (int channel = 0; channel < 4; ++channel) {
          const double error =
              std::abs(out[static_cast<size_t>((y * size.width + x) * 4 + channel)] -
                       referenceAt(source, size, x, y, channel));
          worst = std::max(worst, error);
          total += error;
        }
      }
    }
    EXPECT_LE(worst, 5.0) << describe(size);
    EXPECT_LT(total / static_cast<double>(out.size()), 0.75) << describe(size);
  }
}

}  // namespace

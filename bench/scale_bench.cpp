// The per-frame work of the X11 stream besides the grab: box scaling a 1920x1080 BGRA frame to
// 1280x720, with and without making a depth-24 source opaque.
#include <vector>

#include <benchmark/benchmark.h>

#include "sightline/platform/x11/x11_capture_support.hpp"

namespace {

void scale(benchmark::State& state, bool sourceHasAlpha) {
  const std::vector<uint8_t> source(1920 * 1080 * 4, 0x5A);
  std::vector<uint8_t> destination(1280 * 720 * 4);
  for (auto _ : state) {
    sightline::scaleBgra(source.data(), 1920 * 4, 1920, 1080, destination.data(), 1280, 720,
                         sourceHasAlpha);
    benchmark::ClobberMemory();
  }
}

void BM_ScaleBox1080pTo720p(benchmark::State& state) { scale(state, true); }
BENCHMARK(BM_ScaleBox1080pTo720p);

void BM_ScaleBox1080pTo720pOpaque(benchmark::State& state) { scale(state, false); }
BENCHMARK(BM_ScaleBox1080pTo720pOpaque);

void BM_MakeOpaque720p(benchmark::State& state) {
  std::vector<uint8_t> pixels(1280 * 720 * 4, 0x5A);
  for (auto _ : state) {
    sightline::makeOpaque(pixels.data(), 1280 * 4, 1280, 720);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MakeOpaque720p);

}  // namespace

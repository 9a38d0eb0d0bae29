// The per-frame work of the X11 stream besides the grab: scaling a window's BGRA frame to the
// capture size, with sightline's scaler and with the library filters it was chosen over
// (libyuv's box, bilinear and linear filters, which darken a non-integer scale by up to two
// levels, and pixman's bilinear filter, which keeps levels), plus a plain copy of the result's
// bytes for scale.
//
// In a capture the X server has just written the frame from another core. The "AfterAnotherCore"
// cases take that into account: before each timed pass another thread writes the whole source,
// and the pass is timed alone (this thread's CPU time); "Read" only reads one word of every cache
// line of the source, the least any scaler has to pay for it. "AfterIdle" sleeps a frame's
// interval before each pass, as the capture thread does between frames.
//
//   build/release/bench/scale_bench
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>
#include <pixman.h>

#include "sightline/platform/bgra_scaler.hpp"

namespace {

// A frame of `width` × `height` with varied bytes, scaled to the capture size.
struct Frames {
  Frames(int width, int height, int outWidth, int outHeight)
      : width(width), height(height), outWidth(outWidth), outHeight(outHeight),
        source(static_cast<size_t>(width * height * 4)),
        destination(static_cast<size_t>(outWidth * outHeight * 4)) {
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 ^ i >> 11);
  }
  int width, height, outWidth, outHeight;
  std::vector<uint8_t> source;
  std::vector<uint8_t> destination;
};

Frames framesFor(const benchmark::State& state) {
  const int height = static_cast<int>(state.range(1));
  const int outHeight = 720;
  const int width = static_cast<int>(state.range(0));
  return Frames(width, height, static_cast<int>(int64_t{width} * outHeight / height), outHeight);
}

void BM_Sightline(benchmark::State& state, bool sourceHasAlpha) {
  Frames f = framesFor(state);
  sightline::BgraScaler scaler(f.width, f.height, f.outWidth, f.outHeight);
  for (auto _ : state) {
    scaler.scale(f.source.data(), f.width * 4, f.destination.data(), f.outWidth * 4,
                 sourceHasAlpha);
    benchmark::ClobberMemory();
  }
}
void BM_SightlineOpaque(benchmark::State& state) { BM_Sightline(state, false); }
void BM_SightlineWithAlpha(benchmark::State& state) { BM_Sightline(state, true); }

void BM_Libyuv(benchmark::State& state, libyuv::FilterMode filter) {
  Frames f = framesFor(state);
  for (auto _ : state) {
    libyuv::ARGBScale(f.source.data(), f.width * 4, f.width, f.height, f.destination.data(),
                      f.outWidth * 4, f.outWidth, f.outHeight, filter);
    benchmark::ClobberMemory();
  }
}
void BM_LibyuvBox(benchmark::State& state) { BM_Libyuv(state, libyuv::kFilterBox); }
void BM_LibyuvBilinear(benchmark::State& state) { BM_Libyuv(state, libyuv::kFilterBilinear); }
void BM_LibyuvLinear(benchmark::State& state) { BM_Libyuv(state, libyuv::kFilterLinear); }

void BM_PixmanBilinearOpaque(benchmark::State& state) {
  Frames f = framesFor(state);
  for (auto _ : state) {
    pixman_image_t* from = pixman_image_create_bits(
        PIXMAN_x8r8g8b8, f.width, f.height, reinterpret_cast<uint32_t*>(f.source.data()),
        f.width * 4);
    pixman_image_t* to = pixman_image_create_bits(
        PIXMAN_a8r8g8b8, f.outWidth, f.outHeight,
        reinterpret_cast<uint32_t*>(f.destination.data()), f.outWidth * 4);
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(f.width) / f.outWidth),
                                pixman_double_to_fixed(double(f.height) / f.outHeight));
    pixman_image_set_transform(from, &transform);
    pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, f.outWidth,
                             f.outHeight);
    pixman_image_unref(from);
    pixman_image_unref(to);
    benchmark::ClobberMemory();
  }
}

// This thread's CPU time in seconds.
double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `pass` on the source after another thread wrote all of it, timing the pass alone.
template <class Pass>
void afterAnotherCoreWrote(benchmark::State& state, Frames& f, Pass pass) {
  enum : int { kIdle, kWrite, kWritten, kQuit };
  std::atomic<int> turn{kIdle};
  std::thread writer([&] {
    uint8_t value = 0;
    for (;;) {
      int now = turn.load();
      while (now != kWrite && now != kQuit) {
        std::this_thread::yield();
        now = turn.load();
      }
      if (now == kQuit) return;
      std::memset(f.source.data(), ++value, f.source.size());
      turn.store(kWritten);
    }
  });
  for (auto _ : state) {
    turn.store(kWrite);
    while (turn.load() != kWritten) std::this_thread::yield();
    const double start = threadCpuSeconds();
    pass();
    state.SetIterationTime(threadCpuSeconds() - start);
    benchmark::ClobberMemory();
  }
  turn.store(kQuit);
  writer.join();
}

void BM_SightlineAfterAnotherCoreWrote(benchmark::State& state) {
  Frames f = framesFor(state);
  sightline::BgraScaler scaler(f.width, f.height, f.outWidth, f.outHeight);
  afterAnotherCoreWrote(state, f, [&] {
    scaler.scale(f.source.data(), f.width * 4, f.destination.data(), f.outWidth * 4, false);
  });
}

void BM_ReadAfterAnotherCoreWrote(benchmark::State& state) {
  Frames f = framesFor(state);
  afterAnotherCoreWrote(state, f, [&] {
    uint64_t sum = 0;
    for (size_t i = 0; i < f.source.size(); i += 64) sum += f.source[i];
    benchmark::DoNotOptimize(sum);
  });
}

// Scaling after the thread has slept for a frame's interval, as a capture does between frames:
// by then the caches and address translations hold other work's data, which on a shared virtual
// machine about doubles the cost of a pass.
void BM_SightlineAfterIdle(benchmark::State& state) {
  Frames f = framesFor(state);
  sightline::BgraScaler scaler(f.width, f.height, f.outWidth, f.outHeight);
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(33333));
    const double start = threadCpuSeconds();
    scaler.scale(f.source.data(), f.width * 4, f.destination.data(), f.outWidth * 4, false);
    state.SetIterationTime(threadCpuSeconds() - start);
    benchmark::ClobberMemory();
  }
}

void BM_CopyOfTheResult(benchmark::State& state) {
  Frames f = framesFor(state);
  std::vector<uint8_t> copy(f.destination.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), f.destination.data(), copy.size());
    benchmark::ClobberMemory();
  }
}

// Window sizes: 1280x800 (to 1152x720, the call window of the capture benchmark) and 1920x1080
// (to 1280x720).
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1280, 800})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_SightlineOpaque)->Apply(sizes);
BENCHMARK(BM_SightlineWithAlpha)->Apply(sizes);
BENCHMARK(BM_LibyuvBox)->Apply(sizes);
BENCHMARK(BM_LibyuvBilinear)->Apply(sizes);
BENCHMARK(BM_LibyuvLinear)->Apply(sizes);
BENCHMARK(BM_PixmanBilinearOpaque)->Apply(sizes);
BENCHMARK(BM_CopyOfTheResult)->Apply(sizes);
BENCHMARK(BM_SightlineAfterAnotherCoreWrote)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_ReadAfterAnotherCoreWrote)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_SightlineAfterIdle)->Apply(sizes)->UseManualTime()->Iterations(150);

}  // namespace

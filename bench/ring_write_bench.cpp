// writeFrame of a 1280x720 BGRA frame against a plain memcpy of the same bytes into three
// rotating buffers of the same size (the ring's three slots).
#include <array>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "sightline/capture/shm_ring.hpp"

namespace {

constexpr int64_t kWidth = 1280;
constexpr int64_t kHeight = 720;
constexpr int64_t kStride = kWidth * 4;
constexpr size_t kFrameBytes = kStride * kHeight;

void writeFrame(benchmark::State& state, int64_t sourceStride) {
  auto ring = sightline::ShmRing::create(kWidth, kHeight);
  if (!ring) {
    state.SkipWithError("no ring");
    return;
  }
  const std::vector<uint8_t> source(static_cast<size_t>(sourceStride * kHeight), 0x5A);
  for (auto _ : state) {
    ring->writeFrame(source.data(), sourceStride);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
  ring->destroy();
}

void BM_WriteFrame(benchmark::State& state) { writeFrame(state, kStride); }
BENCHMARK(BM_WriteFrame);

// Source rows padded to a 256-byte multiple plus one cache line, as some capture buffers come.
void BM_WriteFramePaddedRows(benchmark::State& state) { writeFrame(state, kStride + 64); }
BENCHMARK(BM_WriteFramePaddedRows);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> source(kFrameBytes, 0x5A);
  std::array<std::vector<uint8_t>, 3> slots;
  for (auto& slot : slots) slot.assign(kFrameBytes, 0);
  size_t next = 0;
  for (auto _ : state) {
    std::memcpy(slots[next].data(), source.data(), kFrameBytes);
    next = (next + 1) % slots.size();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_Memcpy);

}  // namespace

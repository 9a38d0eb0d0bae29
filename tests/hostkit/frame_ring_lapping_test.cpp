// The host's ring reader against the real ring writer running flat out in another thread: every
// frame the reader accepts is whole and is the counted frame or, while the writer is between its
// count and index stores, the one before it; frames never go backwards.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostkit/frame_ring_reader.hpp"
#include "sightline/capture/shm_ring.hpp"

namespace {

using namespace std::chrono_literals;

TEST(FrameRingLappingTest, AcceptedFramesAreWholeWhileTheWriterRunsFlatOut) {
  constexpr int64_t kWidth = 512;
  constexpr int64_t kHeight = 256;
  auto ring = sightline::ShmRing::create(kWidth, kHeight);
  ASSERT_TRUE(ring);
  auto opened = hostkit::FrameRingReader::open(ring->path(), hostkit::FrameSize{kWidth, kHeight});
  ASSERT_TRUE(opened.reader) << opened.error;

  // Frame n carries the number n in every 32-bit word, so a copy that mixes two frames shows.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<uint32_t> frame(static_cast<size_t>(kWidth * kHeight));
    for (uint32_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
      std::fill(frame.begin(), frame.end(), n);
      ring->writeFrame(reinterpret_cast<const uint8_t*>(frame.data()), kWidth * 4);
    }
  });

  std::vector<uint8_t> pixels;
  hostkit::FrameId last;
  uint32_t previous = 0;
  int copied = 0, lapped = 0, torn = 0;
  // Two seconds at least, longer on a loaded machine until the reader has both copied frames and
  // been lapped, so that both paths are tried.
  const auto start = std::chrono::steady_clock::now();
  const auto triedEnough = [&] {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return elapsed >= 60s || (elapsed >= 2s && copied > 10 && lapped > 0);
  };
  while (!triedEnough()) {
    const auto status = opened.reader->readNewest(pixels, last, 1);
    if (status == hostkit::ReadStatus::lapped) ++lapped;
    if (status != hostkit::ReadStatus::copied) continue;
    ++copied;
    const auto* words = reinterpret_cast<const uint32_t*>(pixels.data());
    const uint32_t frame = words[0];
    EXPECT_TRUE(frame == last.number || frame + 1 == last.number)
        << "count " << last.number << " with frame " << frame;
    EXPECT_GE(frame, previous) << "a frame older than the one before";
    previous = frame;
    for (size_t i = 1; i < pixels.size() / 4; ++i) {
      if (words[i] != frame) {
        ++torn;
        ADD_FAILURE() << "frame " << frame << " holds " << words[i] << " at word " << i;
        break;
      }
    }
    if (torn > 3) break;
  }
  stop = true;
  writer.join();
  ring->destroy();

  EXPECT_EQ(torn, 0);
  EXPECT_GT(copied, 10) << "the reader never got a frame (" << lapped << " lapped copies)";
  EXPECT_GT(lapped, 0) << "the writer never lapped the reader: the check went untested";
}

}  // namespace

// What the PipeWire window stream reads of a buffer, from what the producer claims about it: no
// claim, however false, makes it read outside the mapped memory.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include "sightline/platform/pipewire/pipewire_buffer_frame.hpp"
#include "sightline/platform/pipewire/pipewire_frame_region.hpp"

namespace {

using sightline::BufferFrame;
using sightline::BufferImage;
using sightline::BufferPlaneLayout;
using sightline::CropRect;
using sightline::VideoFormat;

// The first byte after the last one the image's rows cover.
int64_t endOfImage(const BufferImage& image) {
  return image.offset + (image.height - 1) * image.stride + image.width * 4;
}

TEST(PipeWireBufferImage, TakesAnHonestChunkAsItIs) {
  const auto image = sightline::bufferImage({320 * 4 * 240, 0, 320 * 4 * 240, 320 * 4, 320, 240});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->offset, 0);
  EXPECT_EQ(image->stride, 1280);
  EXPECT_EQ(image->width, 320);
  EXPECT_EQ(image->height, 240);
}

TEST(PipeWireBufferImage, CutsFalseClaimsDownToTheMapping) {
  struct Case {
    const char* name;
    BufferPlaneLayout layout;
    std::optional<BufferImage> expected;
  };
  const uint32_t honest = 64 * 4 * 48;  // 64 × 48 pixels, rows 256 bytes apart
  const std::vector<Case> cases = {
      {"more bytes than mapped", {honest, 0, 0xffffffff, 256, 64, 48}, BufferImage{0, 256, 64, 48}},
      {"a taller picture", {honest, 0, honest, 256, 64, 4800}, BufferImage{0, 256, 64, 48}},
      {"a wider picture", {honest, 0, honest, 256, 6400, 48}, BufferImage{0, 256, 64, 48}},
      {"rows far apart", {honest, 0, honest, 0x7ffffffc, 64, 48}, BufferImage{0, 0x7ffffffc, 64, 1}},
      {"from the last pixel", {honest, honest - 4, honest, 256, 64, 48}, std::nullopt},
      {"from the last row", {honest, honest - 256, honest, 256, 64, 48},
       BufferImage{honest - 256, 256, 64, 1}},
      {"an offset past the end wraps", {honest, honest + 256, honest, 256, 64, 48},
       BufferImage{256, 256, 64, 47}},
      {"rows upwards", {honest, 0, honest, -256, 64, 48}, std::nullopt},
      {"off a pixel boundary", {honest, 2, honest, 256, 64, 48}, std::nullopt},
      {"a stride of no whole pixel", {honest, 0, honest, 6, 64, 48}, std::nullopt},
      {"tightly packed", {honest, 0, honest, 0, 64, 48}, BufferImage{0, 256, 64, 48}},
      {"less than a row", {honest, 0, 255, 256, 64, 48}, std::nullopt},
      {"a last row without its padding", {honest, 0, 512 + 64 * 4, 512, 64, 48},
       BufferImage{0, 512, 64, 2}},
      {"empty chunk", {honest, 0, 0, 256, 64, 48}, std::nullopt},
      {"nothing mapped", {0, 0, honest, 256, 64, 48}, std::nullopt},
      {"no picture", {honest, 0, honest, 256, 0, 48}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = sightline::bufferImage(c.layout);
    ASSERT_EQ(image.has_value(), c.expected.has_value());
    if (!image) continue;
    EXPECT_EQ(image->offset, c.expected->offset);
    EXPECT_EQ(image->stride, c.expected->stride);
    EXPECT_EQ(image->width, c.expected->width);
    EXPECT_EQ(image->height, c.expected->height);
  }
}

TEST(PipeWireBufferImage, NoClaimReadsOutsideTheMappingOrTheChunk) {
  // Every combination of small claims, with the rule every read obeys.
  const uint32_t values[] = {0, 1, 3, 4, 8, 12, 16, 20, 60, 64, 100, 4096, 0x7ffffffc, 0xffffffff};
  const int32_t strides[] = {-4, 0, 1, 4, 8, 12, 16, 20, 64, 0x7ffffffc};
  for (const uint32_t mapped : {4u, 16u, 60u, 64u, 100u}) {
    for (const uint32_t offset : values) {
      for (const uint32_t size : values) {
        for (const int32_t stride : strides) {
          for (const uint32_t width : {1u, 2u, 3u, 5u, 16u, 0xffffffffu}) {
            for (const uint32_t height : {1u, 2u, 7u, 0xffffffffu}) {
              const BufferPlaneLayout layout{mapped, offset, size, stride, width, height};
              const auto image = sightline::bufferImage(layout);
              if (!image) continue;
              SCOPED_TRACE(testing::Message() << mapped << " " << offset << " " << size << " "
                                              << stride << " " << width << "x" << height);
              ASSERT_GT(image->width, 0);
              ASSERT_GT(image->height, 0);
              ASSERT_GE(image->offset, 0);
              ASSERT_LE(endOfImage(*image), mapped);
              ASSERT_LE(endOfImage(*image) - image->offset, int64_t{size});
              ASSERT_EQ(image->offset % 4, 0);
              ASSERT_EQ(image->stride % 4, 0);
              ASSERT_GE(image->stride, image->width * 4);
            }
          }
        }
      }
    }
  }
}

TEST(PipeWireClipCrop, KeepsThePartInsideThePicture) {
  struct Case {
    CropRect crop;
    CropRect expected;
  };
  constexpr int64_t kMax = INT64_MAX;
  constexpr int64_t kMin = INT64_MIN;
  const std::vector<Case> cases = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{300, 200, 100, 100}, {300, 200, 20, 40}},
      {{-50, -60, 100, 100}, {0, 0, 50, 40}},
      {{kMin, kMin, kMax, kMax}, {0, 0, 0, 0}},  // ends far left of the picture
      {{-10, -10, kMax, kMax}, {0, 0, 320, 240}},
      {{10, 20, kMax, kMax}, {10, 20, 310, 220}},  // its end beyond the 64-bit range
      {{kMax, kMax, kMax, kMax}, {0, 0, 0, 0}},
      {{320, 0, 10, 10}, {0, 0, 0, 0}},
      {{0, 240, 10, 10}, {0, 0, 0, 0}},
      {{0, 0, 0, 10}, {0, 0, 0, 0}},
      {{0, 0, -5, 10}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.crop.x << "," << c.crop.y << " " << c.crop.width << "x"
                                    << c.crop.height);
    EXPECT_EQ(sightline::clipCrop(c.crop, 320, 240), c.expected);
  }
}

// A buffer as a producer hands it over: one plane of 64 × 48 BGRA pixels in memory of our own,
// with a header and a VideoCrop region.
class FakeBuffer {
 public:
  FakeBuffer() : pixels_(64 * 4 * 48) {
    for (size_t i = 0; i < pixels_.size(); i += 4) {
      const uint32_t pixel = 0xff000000u | static_cast<uint32_t>(i / 4);
      std::memcpy(pixels_.data() + i, &pixel, 4);
    }
    chunk_ = {0, static_cast<uint32_t>(pixels_.size()), 256, 0};
    data_.type = SPA_DATA_MemFd;
    data_.maxsize = static_cast<uint32_t>(pixels_.size());
    data_.data = pixels_.data();
    data_.chunk = &chunk_;
    metas_[0] = {SPA_META_Header, sizeof header_, &header_};
    metas_[1] = {SPA_META_VideoCrop, sizeof crop_, &crop_};
    buffer_.n_metas = 2;
    buffer_.metas = metas_;
    buffer_.n_datas = 1;
    buffer_.datas = &data_;
  }

  spa_buffer& buffer() { return buffer_; }
  spa_data& data() { return data_; }
  spa_chunk& chunk() { return chunk_; }
  spa_meta_header& header() { return header_; }
  spa_meta_region& crop() { return crop_; }
  void dropCropMeta() { buffer_.n_metas = 1; }
  const uint8_t* pixel(int64_t x, int64_t y) const { return pixels_.data() + y * 256 + x * 4; }

 private:
  std::vector<uint8_t> pixels_;
  spa_chunk chunk_{};
  spa_data data_{};
  spa_meta_header header_{};
  spa_meta_region crop_{};
  spa_meta metas_[2]{};
  spa_buffer buffer_{};
};

const VideoFormat kFormat{64, 48, true};

TEST(PipeWireBufferFrame, CutsTheMarkedRegion) {
  FakeBuffer buffer;
  buffer.crop().region = {{8, 4}, {20, 10}};
  const auto frame = sightline::bufferFrame(buffer.buffer(), kFormat, {});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixels, buffer.pixel(8, 4));
  EXPECT_EQ(frame->stride, 256);
  EXPECT_EQ(frame->width, 20);
  EXPECT_EQ(frame->height, 10);
  EXPECT_TRUE(frame->hasAlpha);
}

TEST(PipeWireBufferFrame, TheWholePictureWithoutARegion) {
  for (const bool noMeta : {true, false}) {
    SCOPED_TRACE(noMeta ? "no VideoCrop meta" : "a region of no size");
    FakeBuffer buffer;
    if (noMeta) buffer.dropCropMeta();
    const auto frame = sightline::bufferFrame(buffer.buffer(), {64, 48, false}, {});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixels, buffer.pixel(0, 0));
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 48);
    EXPECT_FALSE(frame->hasAlpha);
  }
}

TEST(PipeWireBufferFrame, TheAdjusterSeesTheRegionAndTheBufferAndItsAnswerIsClipped) {
  FakeBuffer buffer;
  buffer.crop().region = {{8, 4}, {20, 10}};
  CropRect seen;
  int seenWidth = 0;
  int seenHeight = 0;
  const auto frame = sightline::bufferFrame(buffer.buffer(), kFormat,
                                            [&](const CropRect& delivered, int width, int height) {
                                              seen = delivered;
                                              seenWidth = width;
                                              seenHeight = height;
                                              return CropRect{60, 40, 100, 100};
                                            });
  EXPECT_EQ(seen, (CropRect{8, 4, 20, 10}));
  EXPECT_EQ(seenWidth, 64);
  EXPECT_EQ(seenHeight, 48);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixels, buffer.pixel(60, 40));
  EXPECT_EQ(frame->width, 4);
  EXPECT_EQ(frame->height, 8);
}

TEST(PipeWireBufferFrame, SkipsBuffersThatHoldNoPicture) {
  struct Case {
    const char* name;
    void (*spoil)(FakeBuffer&);
  };
  const std::vector<Case> cases = {
      {"header flags it corrupted",
       [](FakeBuffer& b) { b.header().flags = SPA_META_HEADER_FLAG_CORRUPTED; }},
      {"chunk flags it corrupted", [](FakeBuffer& b) { b.chunk().flags = SPA_CHUNK_FLAG_CORRUPTED; }},
      {"empty chunk (a cursor-only update)", [](FakeBuffer& b) { b.chunk().size = 0; }},
      {"DMA-BUF", [](FakeBuffer& b) { b.data().type = SPA_DATA_DmaBuf; }},
      {"not mapped", [](FakeBuffer& b) { b.data().data = nullptr; }},
      {"no chunk", [](FakeBuffer& b) { b.data().chunk = nullptr; }},
      {"no planes", [](FakeBuffer& b) { b.buffer().n_datas = 0; }},
      {"region outside", [](FakeBuffer& b) { b.crop().region = {{64, 0}, {10, 10}}; }},
      {"address off a pixel boundary",
       [](FakeBuffer& b) {
         b.data().data = static_cast<uint8_t*>(b.data().data) + 1;
         b.data().maxsize -= 4;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBuffer buffer;
    c.spoil(buffer);
    EXPECT_FALSE(sightline::bufferFrame(buffer.buffer(), kFormat, {}));
  }
  FakeBuffer buffer;
  EXPECT_FALSE(sightline::bufferFrame(buffer.buffer(), kFormat,
                                      [](const CropRect&, int, int) { return CropRect{}; }))
      << "an empty cut from the adjuster";
}

}  // namespace

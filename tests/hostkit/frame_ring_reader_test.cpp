// The host's ring reader on ring files made by hand: which files it refuses, which slot it reads,
// and when it throws a copy away because the writer may have reached it.
#include "hostkit/frame_ring_reader.hpp"

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using hostkit::FrameId;
using hostkit::FrameRingReader;
using hostkit::FrameSize;
using hostkit::ReadStatus;
namespace fs = std::filesystem;

struct Header {
  uint32_t magic = hostkit::frame_ring::magic;
  int32_t width = 4;
  int32_t height = 2;
  int32_t stride = 16;
  int32_t slotCount = 3;
  uint32_t frameCount = 0;
  uint32_t writeIndex = 0;
};

int64_t ringBytes(const Header& h) { return hostkit::frame_ring::fileBytes(h.stride, h.height); }

// A ring file under test control: the test plays the writer through pwrite.
class HandMadeRing {
 public:
  HandMadeRing(const std::string& path, const Header& header, int64_t fileBytes) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_EQ(::ftruncate(fd_, fileBytes), 0);
    EXPECT_EQ(::pwrite(fd_, &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
  }
  ~HandMadeRing() { ::close(fd_); }

  void put(int64_t offset, uint32_t value) { ASSERT_EQ(::pwrite(fd_, &value, 4, offset), 4); }
  void setFrameCount(uint32_t value) { put(hostkit::frame_ring::frameCountOffset, value); }
  void setWriteIndex(uint32_t value) { put(hostkit::frame_ring::writeIndexOffset, value); }
  // Fills slot `slot` (of a 4x2 ring: 32 bytes) with `byte`, or only its first `count` bytes.
  void fillSlot(int slot, uint8_t byte, int64_t count = 32) {
    const std::vector<uint8_t> bytes(static_cast<size_t>(count), byte);
    ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), hostkit::frame_ring::slotOffset(slot, 16, 2)),
              static_cast<ssize_t>(count));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class FrameRingReaderTest : public ::testing::Test {
 protected:
  FrameRingReaderTest() { fs::create_directories(dir); }
  ~FrameRingReaderTest() override { fs::remove_all(dir); }

  const fs::path dir = fs::temp_directory_path() / ("hostkit-test-" + std::to_string(::getpid()));
  const std::string path = (dir / "ring.shm").string();
};

TEST_F(FrameRingReaderTest, RefusesFilesThatAreNotARingOfTheAnnouncedSize) {
  struct Case {
    const char* what;
    std::function<void(Header&)> change;
    int64_t sizeChange;
    std::optional<FrameSize> announced;
    const char* error;
  };
  const Case cases[] = {
      {"wrong magic", [](Header& h) { h.magic = 0x4B4C5632; }, 0, {}, "wrong magic"},
      {"magic byte-swapped", [](Header& h) { h.magic = 0x31564C4B; }, 0, {}, "wrong magic"},
      {"zero width", [](Header& h) { h.width = 0, h.stride = 0; }, 0, {}, "above 0"},
      {"negative height", [](Header& h) { h.height = -2; }, 0, {}, "above 0"},
      {"padded stride", [](Header& h) { h.stride = 20; }, 0, {}, "stride"},
      {"two slots", [](Header& h) { h.slotCount = 2; }, 0, {}, "slot count"},
      {"one byte short", [](Header&) {}, -1, {}, "file size"},
      {"one byte long", [](Header&) {}, 1, {}, "file size"},
      {"announced wider", [](Header&) {}, 0, FrameSize{5, 2}, "announced 5x2"},
      {"announced taller", [](Header&) {}, 0, FrameSize{4, 3}, "announced 4x3"},
  };
  for (const Case& c : cases) {
    Header header;
    c.change(header);
    { HandMadeRing ring(path, header, ringBytes(Header{}) + c.sizeChange); }
    const auto opened = FrameRingReader::open(path, c.announced);
    EXPECT_FALSE(opened.reader) << c.what;
    EXPECT_NE(opened.error.find(c.error), std::string::npos) << c.what << ": " << opened.error;
  }
}

TEST_F(FrameRingReaderTest, RefusesWhatIsNoRingFileAtAll) {
  EXPECT_NE(FrameRingReader::open(path).error.find("cannot open"), std::string::npos);

  { HandMadeRing shortFile(path, Header{}, 40); }
  EXPECT_NE(FrameRingReader::open(path).error.find("shorter than a ring header"),
            std::string::npos);

  const std::string target = (dir / "target.shm").string();
  { HandMadeRing ring(target, Header{}, ringBytes(Header{})); }
  fs::remove(path);
  fs::create_symlink(target, path);
  EXPECT_NE(FrameRingReader::open(path).error.find("cannot open"), std::string::npos)
      << "a symbolic link at the ring path is followed";
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_NE(FrameRingReader::open(path).error.find("not a regular file"), std::string::npos);
}

TEST_F(FrameRingReaderTest, OpensAValidRingAndReportsItsGeometry) {
  HandMadeRing ring(path, Header{}, ringBytes(Header{}));
  const auto opened = FrameRingReader::open(path, FrameSize{4, 2});
  ASSERT_TRUE(opened.reader) << opened.error;
  EXPECT_EQ(opened.reader->size().width, 4);
  EXPECT_EQ(opened.reader->size().height, 2);
  EXPECT_EQ(opened.reader->stride(), 16);
  EXPECT_EQ(opened.reader->frameBytes(), 32);
}

TEST_F(FrameRingReaderTest, CopiesTheNewestCompleteSlotOnceItIsNew) {
  HandMadeRing ring(path, Header{}, ringBytes(Header{}));
  auto reader = std::move(*FrameRingReader::open(path).reader);
  std::vector<uint8_t> pixels;
  FrameId last;
  EXPECT_EQ(reader.readNewest(pixels, last), ReadStatus::noFrameYet);

  // Frame 4 went into slot 0 and the writer moved on to slot 1, which holds half of frame 5.
  ring.fillSlot(0, 0x44);
  ring.fillSlot(1, 0x55, 16);
  ring.fillSlot(2, 0x33);
  ring.setFrameCount(4);
  ring.setWriteIndex(1);
  ASSERT_EQ(reader.readNewest(pixels, last), ReadStatus::copied);
  EXPECT_EQ(last, (FrameId{4, 0}));
  EXPECT_EQ(pixels, std::vector<uint8_t>(32, 0x44));

  EXPECT_EQ(reader.readNewest(pixels, last), ReadStatus::unchanged);

  // A write index the writer never stores still reads inside the mapping.
  ring.setFrameCount(5);
  ring.setWriteIndex(0xFFFFFFFF);
  EXPECT_EQ(reader.readNewest(pixels, last), ReadStatus::copied);
  EXPECT_EQ(pixels.size(), 32u);
}

// frameCount is published before writeIndex, so a reader can find count 5 beside the index that
// frame 5 was written at. The slot it then reads (frame 4's) is the one frame 7 goes into, and the
// writer may start on it as soon as frame 6 is complete: one new frame voids the copy.
TEST_F(FrameRingReaderTest, ACopyIsVoidOnceAnotherFrameIsComplete) {
  HandMadeRing ring(path, Header{}, ringBytes(Header{}));
  const auto reader = std::move(*FrameRingReader::open(path).reader);
  ring.fillSlot(0, 0x44);  // frame 4
  ring.fillSlot(1, 0x55);  // frame 5, index not yet advanced
  ring.setFrameCount(5);
  ring.setWriteIndex(1);

  const auto view = reader.newestFrame();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->id, (FrameId{5, 0}));
  EXPECT_EQ(view->pixels[0], 0x44);
  EXPECT_TRUE(reader.stillWhole(*view));

  ring.setWriteIndex(2);   // the writer finishes publishing frame 5
  EXPECT_TRUE(reader.stillWhole(*view)) << "frame 6 goes into slot 2, not into the copied slot";
  ring.fillSlot(2, 0x66);  // frame 6
  ring.setFrameCount(6);
  ring.setWriteIndex(0);
  ring.fillSlot(0, 0x77, 8);  // frame 7 overwrites the copied slot
  EXPECT_NE(view->pixels[0], view->pixels[31]) << "the fixture did not tear the slot";
  EXPECT_FALSE(reader.stillWhole(*view));
}

// Between the writer's two header stores the count names frame 5 while the index still shows where
// frame 5 went, so the newest slot read is frame 4's. Once the index is published the same count
// must not read as "unchanged": the writer may write nothing more for a still window.
TEST_F(FrameRingReaderTest, TheFrameBehindALateIndexIsNotMissed) {
  HandMadeRing ring(path, Header{}, ringBytes(Header{}));
  const auto reader = std::move(*FrameRingReader::open(path).reader);
  ring.fillSlot(0, 0x44);
  ring.fillSlot(1, 0x55);
  ring.setFrameCount(5);
  ring.setWriteIndex(1);
  std::vector<uint8_t> pixels;
  FrameId last;
  ASSERT_EQ(reader.readNewest(pixels, last), ReadStatus::copied);
  EXPECT_EQ(pixels[0], 0x44);

  ring.setWriteIndex(2);
  ASSERT_EQ(reader.readNewest(pixels, last), ReadStatus::copied);
  EXPECT_EQ(pixels, std::vector<uint8_t>(32, 0x55));
  EXPECT_EQ(reader.readNewest(pixels, last), ReadStatus::unchanged);
}

// A sightline that died left its ring; a new sightline with the same process id makes a smaller
// ring in the same file. The reader of the old ring must not touch its mapping past the new end
// (SIGBUS): the file is stale.
TEST_F(FrameRingReaderTest, AFileShortenedUnderTheReaderIsStaleNotACrash) {
  Header large;
  large.width = 64;
  large.height = 32;
  large.stride = 256;
  large.frameCount = 3;
  large.writeIndex = 0;  // the newest frame is in slot 2, at the file's end
  HandMadeRing ring(path, large, ringBytes(large));
  auto opened = FrameRingReader::open(path);
  ASSERT_TRUE(opened.reader) << opened.error;
  std::vector<uint8_t> pixels;
  FrameId last;
  ASSERT_EQ(opened.reader->readNewest(pixels, last), ReadStatus::copied);

  ASSERT_EQ(::truncate(path.c_str(), ringBytes(Header{})), 0);  // the new, 4x2 ring
  ring.put(hostkit::frame_ring::frameCountOffset, 4);
  EXPECT_EQ(opened.reader->readNewest(pixels, last), ReadStatus::stale);
  EXPECT_FALSE(opened.reader->fileStillWhole());
}

// 1x1 frames: slots of 4 bytes at 64, 68 and 72, so one of them starts off an 8-byte boundary.
TEST_F(FrameRingReaderTest, CopiesSlotsThatAreNotEightByteAligned) {
  Header tiny;
  tiny.width = 1;
  tiny.height = 1;
  tiny.stride = 4;
  HandMadeRing ring(path, tiny, ringBytes(tiny));
  auto opened = FrameRingReader::open(path);
  ASSERT_TRUE(opened.reader) << opened.error;
  std::vector<uint8_t> pixels;
  FrameId last;
  for (uint32_t frame = 1; frame <= 3; ++frame) {
    const uint32_t slot = frame - 1;
    ring.put(hostkit::frame_ring::slotOffset(slot, 4, 1), 0x01020300 + frame);
    ring.setFrameCount(frame);
    ring.setWriteIndex((slot + 1) % 3);
    ASSERT_EQ(opened.reader->readNewest(pixels, last), ReadStatus::copied);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{static_cast<uint8_t>(frame), 3, 2, 1}));
  }
}

TEST_F(FrameRingReaderTest, AMovedReaderKeepsTheMapping) {
  HandMadeRing ring(path, Header{}, ringBytes(Header{}));
  ring.fillSlot(0, 0x22);
  ring.setFrameCount(1);
  ring.setWriteIndex(1);
  auto opened = FrameRingReader::open(path);
  FrameRingReader moved = std::move(*opened.reader);
  opened.reader.reset();  // the moved-from reader unmaps nothing
  std::vector<uint8_t> pixels;
  FrameId last;
  ASSERT_EQ(moved.readNewest(pixels, last), ReadStatus::copied);
  EXPECT_EQ(pixels, std::vector<uint8_t>(32, 0x22));
}

}  // namespace

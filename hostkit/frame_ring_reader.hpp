// Reads sightline's frame ring from a host process. Header-only, C++20, standard library and
// POSIX only: copy this file and frame_ring_layout.hpp into a host's source tree or include the
// installed copies.
//
//   auto opened = hostkit::FrameRingReader::open(path, hostkit::FrameSize{width, height});
//   if (!opened.reader) { report(opened.error); return; }
//   std::vector<uint8_t> pixels;
//   hostkit::FrameId last;
//   if (opened.reader->readNewest(pixels, last) == hostkit::ReadStatus::copied) use(pixels);
//
// The file's layout and the writer's store order are in frame_ring_layout.hpp.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostkit/frame_ring_layout.hpp"

namespace hostkit {

struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
};

enum class ReadStatus {
  copied,      // `pixels` holds a whole frame and the caller's FrameId was updated
  noFrameYet,  // the writer has not finished a first frame
  unchanged,   // no frame newer than the one the caller has
  lapped,      // the writer kept overwriting the slot during every attempt; try again later
  stale,       // the file no longer has the size it was opened with: a later sightline of the
               // same process id made its ring in it. Open the file again after its
               // "capture-started"
};

// The newest complete frame, seen in place inside the mapping. Its bytes may be overwritten at
// any moment: a copy made from them (with `FrameRingReader::copyFrame`, after
// `FrameRingReader::fileStillWhole`) counts only if `FrameRingReader::stillWhole` says so after
// the copy.
// Which frame a copy holds: frameCount when it was found and its slot. frameCount is stored
// before writeIndex, so for a moment the count already names a frame whose index is not yet
// published, and the slot read then holds the frame before it. The slot tells the two apart: a
// reader that compared counts alone would take the newer frame for one it already has and miss
// it for good if the window then stays still.
struct FrameId {
  uint32_t number = 0;  // 0: no frame
  uint32_t slot = 0;
  bool operator==(const FrameId&) const = default;
};

struct FrameView {
  FrameId id;
  const uint8_t* pixels = nullptr;
  int64_t bytes = 0;
};

struct OpenedRing;

class FrameRingReader {
 public:
  // Maps the ring file read-only and checks its header: the magic, width and height above 0,
  // stride == width * 4, three slots, the file size 64 + 3 * stride * height, and, when given, the
  // width and height that "capture-started" announced.
  static OpenedRing open(const std::string& path,
                         std::optional<FrameSize> announced = std::nullopt);

  FrameRingReader(FrameRingReader&& other) noexcept
      : map_(std::exchange(other.map_, nullptr)),
        mapBytes_(std::exchange(other.mapBytes_, 0)),
        fd_(std::exchange(other.fd_, -1)),
        size_(other.size_),
        stride_(other.stride_) {}
  FrameRingReader& operator=(FrameRingReader&& other) noexcept {
    if (this != &other) {
      unmap();
      map_ = std::exchange(other.map_, nullptr);
      mapBytes_ = std::exchange(other.mapBytes_, 0);
      fd_ = std::exchange(other.fd_, -1);
      size_ = other.size_;
      stride_ = other.stride_;
    }
    return *this;
  }
  FrameRingReader(const FrameRingReader&) = delete;
  FrameRingReader& operator=(const FrameRingReader&) = delete;
  ~FrameRingReader() { unmap(); }

  FrameSize size() const { return size_; }
  int32_t stride() const { return stride_; }
  int64_t frameBytes() const { return static_cast<int64_t>(stride_) * size_.height; }
  // frameCount as the writer last published it (0: no frame yet).
  uint32_t frameCount() const { return load(frame_ring::frameCountOffset); }

  // False once the file no longer has the size it was opened with. Touching the mapping beyond a
  // shortened file's end kills the process with SIGBUS, so a caller that copies from a FrameView
  // itself asks this right before each copy (`readNewest` does).
  bool fileStillWhole() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 && static_cast<int64_t>(info.st_size) == mapBytes_;
  }

  // Finds the newest complete frame without copying it; none before the first frame.
  std::optional<FrameView> newestFrame() const {
    const uint32_t number = load(frame_ring::frameCountOffset);
    if (number == 0) return std::nullopt;
    // The writer keeps writeIndex in 0..2; a file that says otherwise still names a slot inside
    // the mapping.
    const uint32_t slot = frame_ring::newestSlot(load(frame_ring::writeIndexOffset));
    return FrameView{FrameId{number, slot},
                     map_ + frame_ring::slotOffset(slot, stride_, size_.height), frameBytes()};
  }

  // True when no frame was completed since `view` was found, so a copy of its bytes taken before
  // this call is whole. frameCount is stored before writeIndex, so `newestFrame` can pair a count
  // with the previous frame's index; that slot is overwritten as soon as one more frame is
  // complete, which is why a single new frame already voids the copy. The copy's loads must come
  // before this one: `copyFrame` makes them acquire loads.
  bool stillWhole(const FrameView& view) const {
    return load(frame_ring::frameCountOffset) == view.id.number;
  }

  // Copies a frame's bytes out of the mapping with acquire loads, so that no load of the copy can
  // move after the `stillWhole` check that follows it (a plain copy would need a fence there).
  // Slots start and end on 4-byte boundaries, most of them on 8-byte ones.
  static void copyFrame(uint8_t* destination, const FrameView& view) {
    const bool wide = reinterpret_cast<uintptr_t>(view.pixels) % sizeof(uint64_t) == 0 &&
                      view.bytes % static_cast<int64_t>(sizeof(uint64_t)) == 0;
    if (wide) {
      copyWords<uint64_t>(destination, view);
    } else {
      copyWords<uint32_t>(destination, view);
    }
  }

  // Copies the newest frame into `pixels` (resized to frameBytes()) when it is not `last`, and
  // sets `last` to it. A copy the writer may have reached is thrown away and taken again, up to
  // `attempts` times. A file that was shortened is `stale`, never touched past its end.
  ReadStatus readNewest(std::vector<uint8_t>& pixels, FrameId& last, int attempts = 4) const {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      if (!fileStillWhole()) return ReadStatus::stale;
      const auto view = newestFrame();
      if (!view) return ReadStatus::noFrameYet;
      if (view->id == last) return ReadStatus::unchanged;
      pixels.resize(static_cast<size_t>(view->bytes));
      copyFrame(pixels.data(), *view);
      if (stillWhole(*view)) {
        last = view->id;
        return ReadStatus::copied;
      }
    }
    return ReadStatus::lapped;
  }

 private:
  FrameRingReader(const uint8_t* map, int64_t mapBytes, int fd)
      : map_(map), mapBytes_(mapBytes), fd_(fd) {}
  static OpenedRing refuse(std::string why);

  template <typename Word>
  static void copyWords(uint8_t* destination, const FrameView& view) {
    auto* words = const_cast<Word*>(reinterpret_cast<const Word*>(view.pixels));
    const auto count = static_cast<size_t>(view.bytes) / sizeof(Word);
    for (size_t i = 0; i < count; ++i) {
      const Word word = std::atomic_ref<Word>(words[i]).load(std::memory_order_acquire);
      std::memcpy(destination + i * sizeof word, &word, sizeof word);
    }
  }

  int32_t field(int64_t offset) const {
    int32_t value;
    std::memcpy(&value, map_ + offset, sizeof value);
    return value;
  }

  uint32_t load(int64_t offset) const {
    // The header is only ever read here; the mapping is read-only.
    auto* word = const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(map_ + offset));
    return std::atomic_ref<uint32_t>(*word).load(std::memory_order_acquire);
  }

  std::string headerProblem(std::optional<FrameSize> announced) {
    if (static_cast<uint32_t>(field(frame_ring::magicOffset)) != frame_ring::magic) {
      return "wrong magic";
    }
    const int32_t width = field(frame_ring::widthOffset);
    const int32_t height = field(frame_ring::heightOffset);
    const int32_t stride = field(frame_ring::strideOffset);
    if (width <= 0 || height <= 0) return "width and height must be above 0";
    if (static_cast<int64_t>(stride) != static_cast<int64_t>(width) * frame_ring::bytesPerPixel) {
      return "stride is not width * 4";
    }
    if (field(frame_ring::slotCountOffset) != frame_ring::slotCount) return "slot count is not 3";
    if (mapBytes_ != frame_ring::fileBytes(stride, height)) {
      return "file size does not match its header";
    }
    if (announced && (announced->width != width || announced->height != height)) {
      return "size differs from the announced " + std::to_string(announced->width) + "x" +
             std::to_string(announced->height);
    }
    size_ = FrameSize{width, height};
    stride_ = stride;
    return {};
  }

  void unmap() {
    if (map_ != nullptr) ::munmap(const_cast<uint8_t*>(map_), static_cast<size_t>(mapBytes_));
    map_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const uint8_t* map_ = nullptr;
  int64_t mapBytes_ = 0;
  int fd_ = -1;  // kept to see the file's size before each copy
  FrameSize size_;
  int32_t stride_ = 0;
};

struct OpenedRing {
  std::optional<FrameRingReader> reader;
  std::string error;  // why the file was refused, when `reader` is empty
};

inline OpenedRing FrameRingReader::refuse(std::string why) {
  return OpenedRing{std::nullopt, std::move(why)};
}

inline OpenedRing FrameRingReader::open(const std::string& path,
                                        std::optional<FrameSize> announced) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return refuse("cannot open " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return refuse(path + " is not a regular file");
  }
  if (info.st_size < frame_ring::headerBytes) {
    ::close(fd);
    return refuse(path + " is shorter than a ring header");
  }
  const auto fileBytes = static_cast<int64_t>(info.st_size);
  void* map = ::mmap(nullptr, static_cast<size_t>(fileBytes), PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    const int error = errno;
    ::close(fd);
    return refuse("cannot map " + path + ": " + std::strerror(error));
  }

  FrameRingReader reader(static_cast<const uint8_t*>(map), fileBytes, fd);
  std::string problem = reader.headerProblem(announced);
  if (!problem.empty()) return refuse(path + ": " + problem);
  return OpenedRing{std::move(reader), {}};
}

}  // namespace hostkit

#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostkit/frame_ring_layout.hpp"

namespace testsupport {

// Reads a frame ring file the way a reader in another process would, through its own
// descriptor, and lets a test scribble into its header.
class RingFile {
 public:
  explicit RingFile(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~RingFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  RingFile(const RingFile&) = delete;
  RingFile& operator=(const RingFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }

  int64_t size() const {
    struct stat info;
    return ::fstat(fd_, &info) == 0 ? info.st_size : -1;
  }

  std::vector<uint8_t> bytes(int64_t offset, int64_t count) const {
    std::vector<uint8_t> out(static_cast<size_t>(count));
    const ssize_t n = ::pread(fd_, out.data(), out.size(), offset);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

  uint32_t u32(int64_t offset) const {
    uint32_t value = 0;
    const auto raw = bytes(offset, 4);
    if (raw.size() == 4) std::memcpy(&value, raw.data(), 4);
    return value;
  }
  int32_t i32(int64_t offset) const { return static_cast<int32_t>(u32(offset)); }

  bool putU32(int64_t offset, uint32_t value) { return ::pwrite(fd_, &value, 4, offset) == 4; }

  int32_t width() const { return i32(hostkit::frame_ring::widthOffset); }
  int32_t height() const { return i32(hostkit::frame_ring::heightOffset); }
  int32_t stride() const { return i32(hostkit::frame_ring::strideOffset); }
  uint32_t frameCount() const { return u32(hostkit::frame_ring::frameCountOffset); }
  int32_t writeIndex() const { return i32(hostkit::frame_ring::writeIndexOffset); }

  // The bytes of one slot, as the header sizes it.
  std::vector<uint8_t> slot(int64_t index) const {
    return bytes(hostkit::frame_ring::slotOffset(index, stride(), height()),
                 int64_t{stride()} * height());
  }

  // The newest frame's slot (valid once frameCount is non-zero).
  std::vector<uint8_t> newestSlot() const {
    return slot(hostkit::frame_ring::newestSlot(static_cast<uint32_t>(writeIndex())));
  }

 private:
  int fd_;
};

}  // namespace testsupport

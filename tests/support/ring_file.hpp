#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

  // The newest frame's slot (valid once frameCount is non-zero).
  std::vector<uint8_t> newestSlot() const {
    const int64_t slotBytes = static_cast<int64_t>(i32(12)) * i32(8);
    return bytes(64 + ((i32(24) + 2) % 3) * slotBytes, slotBytes);
  }

 private:
  int fd_;
};

}  // namespace testsupport

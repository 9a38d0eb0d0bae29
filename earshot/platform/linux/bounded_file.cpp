#include "earshot/platform/linux/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace earshot::linux_platform {
namespace {

// Reads a regular file: its whole text up to `maxBytes` (absent when longer), or, when
// `wholeFile` is false, just its first `maxBytes` bytes.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           bool wholeFile) {
  struct stat looked {};
  if (::stat(path.c_str(), &looked) != 0 || !S_ISREG(looked.st_mode) ||
      (wholeFile && static_cast<std::size_t>(looked.st_size) > maxBytes)) {
    return std::nullopt;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != looked.st_dev ||
      opened.st_ino != looked.st_ino) {
    ::close(fd);
    return std::nullopt;
  }
  // /proc and /sys files report a size of 0, so the limit is also kept while reading.
  std::string text;
  char buffer[4096];
  while (text.size() <= maxBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > maxBytes) {
    if (wholeFile) return std::nullopt;
    text.resize(maxBytes);
  }
  return text;
}

}  // namespace

std::optional<std::string> readBoundedFile(const std::string& path, std::size_t maxBytes) {
  return readRegularFile(path, maxBytes, true);
}

std::optional<std::string> readFileStart(const std::string& path, std::size_t bytes) {
  return readRegularFile(path, bytes, false);
}

}  // namespace earshot::linux_platform

#include "common/line_writer.hpp"

#include <cerrno>

#include <unistd.h>

namespace common {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void LineWriter::writeLine(std::string_view line) {
  std::lock_guard lock(lock_);
  writeAll(fd_, line);
}

}  // namespace common

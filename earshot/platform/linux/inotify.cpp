#include "earshot/platform/linux/inotify.hpp"

#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace earshot::linux_platform {

Inotify::Inotify() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

Inotify::~Inotify() {
  if (fd_ >= 0) ::close(fd_);
}

int Inotify::add(const std::string& path, std::uint32_t mask) {
  if (fd_ < 0) return -1;
  return ::inotify_add_watch(fd_, path.c_str(), mask);
}

void Inotify::remove(int watch) {
  if (fd_ >= 0) ::inotify_rm_watch(fd_, watch);
}

std::vector<Inotify::Event> Inotify::drain() {
  std::vector<Event> events;
  if (fd_ < 0) return events;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event header;
      std::memcpy(&header, buffer + at, sizeof header);
      const char* name = buffer + at + sizeof header;
      events.push_back({header.wd, header.mask,
                        header.len > 0 ? std::string(name, ::strnlen(name, header.len)) : ""});
      at += static_cast<ssize_t>(sizeof header + header.len);
    }
  }
  return events;
}

}  // namespace earshot::linux_platform

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace earshot::linux_platform {

// One non-blocking inotify instance. When the kernel refuses one (the per-user limit is reached)
// the object is not valid, every watch fails, and its owner falls back to looking every time.
class Inotify {
 public:
  struct Event {
    int watch;
    std::uint32_t mask;
    std::string name;  // the entry's name, for a watch on a directory
  };

  Inotify();
  ~Inotify();
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;

  bool valid() const { return fd_ >= 0; }
  // The watch descriptor for the path (the same one again for the same file), or -1.
  int add(const std::string& path, std::uint32_t mask);
  void remove(int watch);
  // Every event queued so far, without waiting. A lost-events notice comes as an event with the
  // IN_Q_OVERFLOW bit.
  std::vector<Event> drain();

 private:
  int fd_;
};

}  // namespace earshot::linux_platform

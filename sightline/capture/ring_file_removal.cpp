#include "sightline/capture/ring_file_removal.hpp"

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace sightline {
namespace {

// The path is written before the count goes up, so a signal handler that sees a count above 0
// reads a whole path. Every ring of one process has the same path; a count rather than a flag
// keeps a late removal of an old ring from hiding the new one.
char ringPath[PATH_MAX];
std::mutex ringPathLock;  // between rings created at once; the signal handler takes no lock
std::atomic<int> ringFiles{0};

}  // namespace

void noteRingFileCreated(const std::string& path) {
  std::lock_guard lock(ringPathLock);
  if (path.size() < sizeof ringPath && std::strcmp(ringPath, path.c_str()) != 0) {
    std::memcpy(ringPath, path.c_str(), path.size() + 1);
  }
  ringFiles.fetch_add(1, std::memory_order_release);
}

void noteRingFileRemoved() { ringFiles.fetch_sub(1, std::memory_order_release); }

void removeRingFileAtExit() {
  if (ringFiles.load(std::memory_order_acquire) > 0) ::unlink(ringPath);
}

}  // namespace sightline

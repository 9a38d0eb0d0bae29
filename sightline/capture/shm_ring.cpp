#include "sightline/capture/shm_ring.hpp"

#include "sightline/capture/ring_file_removal.hpp"

#include <atomic>
#include <bit>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sightline {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the ring header is little-endian and written as native integers");

namespace layout = hostkit::frame_ring;

// The path is predictable in a shared /tmp, so anything but a regular file of ours with one link
// (a link planted by someone else, a device, a file another user owns) is refused.
bool isOurRegularFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

}  // namespace

std::string ShmRing::pathForThisProcess() {
  return layout::pathForProcess(::getpid());
}

std::unique_ptr<ShmRing> ShmRing::create(int64_t width, int64_t height) {
  const int64_t totalBytes = layout::fileBytes(width * layout::bytesPerPixel, height);
  std::string path = pathForThisProcess();

  // No truncation and no exclusive creation: a file of ours left at the path is reused.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return nullptr;
  if (!isOurRegularFile(fd)) {
    ::close(fd);
    return nullptr;
  }
  noteRingFileCreated(path);
  const auto fail = [&] {
    ::close(fd);
    ::unlink(path.c_str());
    noteRingFileRemoved();
    return nullptr;
  };
  // ftruncate alone reserves nothing: on a full tmpfs the first frame would then die of SIGBUS.
  // posix_fallocate takes every block now, so a /tmp without room fails here, as a capture error.
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, totalBytes) != 0 ||
      ::posix_fallocate(fd, 0, totalBytes) != 0) {
    return fail();
  }
  void* map = ::mmap(nullptr, static_cast<size_t>(totalBytes), PROT_READ | PROT_WRITE, MAP_SHARED,
                     fd, 0);
  if (map == nullptr || map == MAP_FAILED) return fail();
  std::unique_ptr<ShmRing> ring(
      new ShmRing(std::move(path), width, height, fd, static_cast<uint8_t*>(map)));
  ring->writeHeader();
  return ring;
}

ShmRing::ShmRing(std::string path, int64_t width, int64_t height, int fd, uint8_t* map)
    : path_(std::move(path)),
      width_(width),
      height_(height),
      stride_(width * layout::bytesPerPixel),
      totalBytes_(layout::fileBytes(stride_, height)),
      fd_(fd),
      map_(map) {}

uint32_t* ShmRing::headerWord(int64_t offset) const {
  return reinterpret_cast<uint32_t*>(map_ + offset);
}

void ShmRing::writeHeader() {
  const auto put = [this](int64_t offset, uint32_t value) {
    std::memcpy(map_ + offset, &value, sizeof value);
  };
  put(layout::magicOffset, layout::magic);
  put(layout::widthOffset, static_cast<uint32_t>(width_));
  put(layout::heightOffset, static_cast<uint32_t>(height_));
  put(layout::strideOffset, static_cast<uint32_t>(stride_));
  put(layout::slotCountOffset, static_cast<uint32_t>(slotCount));
  std::atomic_ref<uint32_t>(*headerWord(layout::frameCountOffset))
      .store(0, std::memory_order_release);
  std::atomic_ref<uint32_t>(*headerWord(layout::writeIndexOffset))
      .store(0, std::memory_order_release);
  writeIndex_ = 0;
}

void ShmRing::writeFrame(const uint8_t* source, int64_t srcStride) {
  uint8_t* destination = nextSlot();
  if (srcStride == stride_) {
    std::memcpy(destination, source, static_cast<size_t>(stride_ * height_));
  } else {
    for (int64_t row = 0; row < height_; ++row) {
      std::memcpy(destination + row * stride_, source + row * srcStride,
                  static_cast<size_t>(stride_));
    }
  }
  publishNextSlot();
}

uint8_t* ShmRing::nextSlot() const {
  return map_ + layout::slotOffset(writeIndex_, stride_, height_);
}

void ShmRing::publishNextSlot() {
  // Release stores: a reader that loads writeIndex (or frameCount) with acquire sees the pixels.
  std::atomic_ref<uint32_t> frameCount(*headerWord(layout::frameCountOffset));
  frameCount.store(frameCount.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  writeIndex_ = (writeIndex_ + 1) % slotCount;
  std::atomic_ref<uint32_t>(*headerWord(layout::writeIndexOffset))
      .store(writeIndex_, std::memory_order_release);
}

ShmRing::~ShmRing() {
  ::munmap(map_, static_cast<size_t>(totalBytes_));
  ::close(fd_);
}

void ShmRing::destroy() {
  ::unlink(path_.c_str());
  noteRingFileRemoved();
}

}  // namespace sightline

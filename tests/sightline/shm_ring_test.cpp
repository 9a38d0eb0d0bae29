#include "sightline/capture/shm_ring.hpp"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ring_file.hpp"

namespace {

using sightline::ShmRing;
using testsupport::RingFile;
namespace fs = std::filesystem;
namespace layout = hostkit::frame_ring;

// A frame of `width` × `height` BGRA pixels whose every byte is `seed` plus its offset, rows
// `srcStride` bytes apart; padding bytes hold 0xEE so a copied padding byte shows.
std::vector<uint8_t> frame(int64_t width, int64_t height, int64_t srcStride, uint8_t seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(srcStride * height), 0xEE);
  for (int64_t r = 0; r < height; ++r) {
    for (int64_t c = 0; c < width * 4; ++c) {
      bytes[static_cast<size_t>(r * srcStride + c)] = static_cast<uint8_t>(seed + r * width * 4 + c);
    }
  }
  return bytes;
}

std::vector<uint8_t> packed(int64_t width, int64_t height, uint8_t seed) {
  return frame(width, height, width * 4, seed);
}

class ShmRingTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(path); }
  void TearDown() override { fs::remove_all(path); }
  const std::string path = ShmRing::pathForThisProcess();
};

TEST_F(ShmRingTest, PathNamesThisProcess) {
  EXPECT_EQ(path, "/tmp/kelva-vision-" + std::to_string(::getpid()) + ".shm");
}

// The file format hosts rely on, with its numbers written out rather than taken from the layout
// header, so that a change to the format fails here.
TEST_F(ShmRingTest, LayoutAndHeaderOfANewRing) {
  struct Case {
    int64_t width, height, stride, slotBytes, totalBytes;
  };
  const Case cases[] = {
      {4, 2, 16, 32, 160},
      {1, 1, 4, 4, 76},
      {1280, 720, 5120, 3686400, 64 + 3 * 3686400},
      {1108, 720, 4432, 4432 * 720, 64 + 3 * 4432 * 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto ring = ShmRing::create(c.width, c.height);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->path(), path);
    EXPECT_EQ(ring->stride(), c.stride);
    EXPECT_EQ(ring->totalBytes(), c.totalBytes);

    RingFile file(path);
    EXPECT_EQ(file.size(), c.totalBytes);
    const std::vector<uint8_t> magicBytes = {0x31, 0x56, 0x4C, 0x4B};
    EXPECT_EQ(file.bytes(0, 4), magicBytes);
    EXPECT_EQ(file.i32(4), c.width);
    EXPECT_EQ(file.i32(8), c.height);
    EXPECT_EQ(file.i32(12), c.stride);
    EXPECT_EQ(file.i32(16), 3);
    EXPECT_EQ(file.u32(20), 0u);
    EXPECT_EQ(file.i32(24), 0);
    EXPECT_EQ(file.bytes(28, 36), std::vector<uint8_t>(36, 0));

    // Slot i starts at 64 + i × slotBytes: the first frame fills exactly slot 0.
    const auto pixels = packed(c.width, c.height, 7);
    ring->writeFrame(pixels.data(), c.stride);
    EXPECT_EQ(file.bytes(64, c.slotBytes), pixels);
    EXPECT_EQ(file.bytes(64 + c.slotBytes, c.slotBytes),
              std::vector<uint8_t>(static_cast<size_t>(c.slotBytes), 0));
    ring->destroy();
  }
}

TEST_F(ShmRingTest, FramesGoToTheSlotsInTurnAndArePublished) {
  auto ring = ShmRing::create(4, 2);
  ASSERT_TRUE(ring);
  RingFile file(path);
  struct Step {
    int64_t slot;
    uint32_t frameCount;
    int32_t writeIndex;
  };
  const Step steps[] = {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}, {0, 4, 1}};
  uint8_t seed = 1;
  for (const Step& s : steps) {
    const auto pixels = packed(4, 2, seed);
    ring->writeFrame(pixels.data(), 16);
    EXPECT_EQ(file.slot(s.slot), pixels) << "frame " << s.frameCount;
    EXPECT_EQ(file.frameCount(), s.frameCount);
    EXPECT_EQ(file.writeIndex(), s.writeIndex);
    // The newest frame is where a reader looks for it.
    EXPECT_EQ(file.newestSlot(), pixels);
    seed = static_cast<uint8_t>(seed + 50);
  }
  ring->destroy();
}

// A frame produced in place: written into nextSlot, it is not visible until published, and then
// sits where a copied frame would have gone.
TEST_F(ShmRingTest, AFrameWrittenIntoTheNextSlotIsPublishedInTurn) {
  auto ring = ShmRing::create(4, 2);
  ASSERT_TRUE(ring);
  RingFile file(path);
  const int64_t slots[] = {0, 1, 2, 0};
  uint8_t seed = 3;
  for (uint32_t frame = 0; frame < 4; ++frame) {
    const auto pixels = packed(4, 2, seed);
    std::memcpy(ring->nextSlot(), pixels.data(), pixels.size());
    EXPECT_EQ(file.slot(slots[frame]), pixels) << "frame " << frame;
    EXPECT_EQ(file.frameCount(), frame) << "not yet published";
    ring->publishNextSlot();
    EXPECT_EQ(file.frameCount(), frame + 1);
    EXPECT_EQ(file.writeIndex(), (slots[frame] + 1) % 3);
    EXPECT_EQ(file.newestSlot(), pixels);
    seed = static_cast<uint8_t>(seed + 40);
  }
  ring->destroy();
}

TEST_F(ShmRingTest, PaddedSourceRowsGiveTheSameSlotAsPackedRows) {
  auto ring = ShmRing::create(3, 4);
  ASSERT_TRUE(ring);
  RingFile file(path);
  const auto padded = frame(3, 4, 3 * 4 + 20, 9);
  ring->writeFrame(padded.data(), 3 * 4 + 20);
  EXPECT_EQ(file.slot(0), packed(3, 4, 9));
  EXPECT_EQ(file.slot(1), std::vector<uint8_t>(48, 0)) << "slot 1 untouched";
  ring->destroy();
}

TEST_F(ShmRingTest, FrameCountWrapsToZero) {
  auto ring = ShmRing::create(1, 1);
  ASSERT_TRUE(ring);
  RingFile file(path);
  ASSERT_TRUE(file.putU32(layout::frameCountOffset, 0xFFFFFFFFu));
  const auto pixels = packed(1, 1, 3);
  ring->writeFrame(pixels.data(), 4);
  EXPECT_EQ(file.frameCount(), 0u);
  EXPECT_EQ(file.writeIndex(), 1);
  ring->destroy();
}

TEST_F(ShmRingTest, AWriteIndexScribbledIntoTheHeaderCannotSteerTheCopy) {
  auto ring = ShmRing::create(2, 2);
  ASSERT_TRUE(ring);
  RingFile file(path);
  const auto first = packed(2, 2, 1);
  ring->writeFrame(first.data(), 8);
  ASSERT_TRUE(file.putU32(layout::writeIndexOffset, 0x7FFFFFFF));  // a reader misbehaves
  const auto second = packed(2, 2, 100);
  ring->writeFrame(second.data(), 8);
  EXPECT_EQ(file.slot(1), second) << "second frame in slot 1";
  EXPECT_EQ(file.writeIndex(), 2);
  EXPECT_EQ(file.frameCount(), 2u);
  ring->destroy();
}

TEST_F(ShmRingTest, DestroyRemovesTheFileAndTheNextRingReusesThePath) {
  auto ring = ShmRing::create(4, 2);
  ASSERT_TRUE(ring);
  ring->destroy();
  EXPECT_FALSE(fs::exists(path));
  auto next = ShmRing::create(8, 8);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->path(), path);
  EXPECT_EQ(RingFile(path).size(), layout::fileBytes(32, 8));
  next->destroy();
  EXPECT_FALSE(fs::exists(path));
}

// Whether this process still maps the file at `path`.
bool mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(path) != std::string::npos) return true;
  }
  return false;
}

int openDescriptors() {
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

TEST_F(ShmRingTest, TheRingOwnsItsMappingAndDescriptorButOnlyDestroyRemovesTheFile) {
  const int before = openDescriptors();
  {
    auto ring = ShmRing::create(4, 2);
    ASSERT_TRUE(ring);
    EXPECT_TRUE(mapped(path));
    ring->destroy();
    EXPECT_FALSE(fs::exists(path));
    const auto pixels = packed(4, 2, 5);
    ring->writeFrame(pixels.data(), 16);  // still mapped: a late write lands in the removed file
  }
  EXPECT_FALSE(mapped(path));
  EXPECT_EQ(openDescriptors(), before);

  ShmRing::create(4, 2).reset();
  EXPECT_TRUE(fs::exists(path)) << "a ring dropped without destroy leaves its file";
  EXPECT_FALSE(mapped(path));
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ShmRingTest, AnExistingFileOfOursIsReusedResizedAndMadePrivate) {
  {
    std::ofstream out(path, std::ios::binary);
    const std::vector<char> junk(4096, static_cast<char>(0xAA));
    out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto ring = ShmRing::create(4, 2);
  ASSERT_TRUE(ring);
  RingFile file(path);
  EXPECT_EQ(file.size(), 160);
  EXPECT_EQ(file.u32(layout::magicOffset), layout::magic);
  EXPECT_EQ(file.width(), 4);
  EXPECT_EQ(file.frameCount(), 0u);
  EXPECT_EQ(file.bytes(28, 36), std::vector<uint8_t>(36, 0xAA)) << "reserved bytes kept";
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ring->destroy();
}

// What an attacker could plant at the predictable path. Each must be refused and left as it was.
TEST_F(ShmRingTest, AnythingButOurOwnPlainFileAtThePathIsRefusedAndLeftAlone) {
  const std::string target = path + ".target";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::function<void()> expectUntouched;
  };
  const auto writeTarget = [&] {
    std::ofstream(target) << "precious";
    ::chmod(target.c_str(), 0644);
  };
  const auto targetUntouched = [&] {
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
    EXPECT_EQ(fs::file_size(target), 8u);
    struct stat info;
    ::stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  };
  const Case cases[] = {
      {"symbolic link",
       [&] {
         writeTarget();
         fs::create_symlink(target, path);
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(path));
         EXPECT_EQ(fs::read_symlink(path), target);
         targetUntouched();
       }},
      {"dangling symbolic link", [&] { fs::create_symlink(target, path); },
       [&] {
         EXPECT_TRUE(fs::is_symlink(path));
         EXPECT_FALSE(fs::exists(target));
       }},
      {"directory", [&] { fs::create_directory(path); },
       [&] { EXPECT_TRUE(fs::is_directory(path)); }},
      {"hard link to another file",
       [&] {
         writeTarget();
         fs::create_hard_link(target, path);
       },
       [&] { targetUntouched(); }},
      {"file owned by another user",
       [&] {
         std::ofstream(path) << "precious";
         ::chmod(path.c_str(), 0644);
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << "needs to run as root";
       },
       [&] {
         struct stat info;
         ASSERT_EQ(::stat(path.c_str(), &info), 0);
         EXPECT_EQ(info.st_uid, 65534u);
         EXPECT_EQ(info.st_mode & 07777, 0644u);
         EXPECT_EQ(info.st_size, 8);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    fs::remove_all(target);
    if (std::string(c.name) == "file owned by another user" && ::geteuid() != 0) continue;
    c.plant();
    EXPECT_FALSE(ShmRing::create(4, 2));
    c.expectUntouched();
  }
  fs::remove_all(target);
}

// Lowers a resource limit for the life of the object.
class LoweredLimit {
 public:
  LoweredLimit(int resource, rlim_t soft) : resource_(resource) {
    ::getrlimit(resource_, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(resource_, &lowered);
  }
  ~LoweredLimit() { ::setrlimit(resource_, &saved_); }

 private:
  int resource_;
  rlimit saved_;
};

TEST_F(ShmRingTest, AFailedResizeLeavesNoRingAndNoFile) {
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  {
    LoweredLimit limit(RLIMIT_FSIZE, 1024);
    EXPECT_FALSE(ShmRing::create(640, 480));
  }
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(fs::exists(path));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(ShmRingTest, AFailedMappingLeavesNoRingAndNoFile) {
  // Room for what the process already maps but not for a 3 GB ring.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  const rlim_t limit = (pages + 64 * 1024) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  {
    LoweredLimit lowered(RLIMIT_AS, limit);
    EXPECT_FALSE(ShmRing::create(1 << 16, 4096));
  }
  EXPECT_FALSE(fs::exists(path));
}
#endif

// Runs `body` in a child process whose /tmp is a private tmpfs of `size` (a mount option such as
// "2m") and returns its exit status, 128 + the signal that ended it, or none when the kernel
// refuses a private mount namespace.
std::optional<int> inChildWithSmallTmp(const char* size, const std::function<int()>& body) {
  constexpr int kNoNamespace = 77;
  const pid_t child = ::fork();
  if (child == 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
      // Not root: a user namespace of our own maps us to root inside it.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
      const auto put = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                       static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
      };
      if (!put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        ::_exit(kNoNamespace);
      }
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      ::_exit(kNoNamespace);
    }
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  return WEXITSTATUS(status);
}

// ftruncate reserves nothing on tmpfs: a ring bigger than the room left in /tmp used to be made,
// and its first frame then died of SIGBUS. Such a ring is refused, with no file left behind; one
// that fits is made and written.
TEST(ShmRingOnAFullTmp, ARingWithoutRoomIsRefusedAndLeavesNoFile) {
  const auto status = inChildWithSmallTmp("2m", [] {
    auto tooBig = ShmRing::create(1280, 720);  // 11 MB
    if (tooBig) {
      const std::vector<uint8_t> pixels = packed(1280, 720, 1);
      tooBig->writeFrame(pixels.data(), 1280 * 4);
      return 1;
    }
    if (fs::exists(ShmRing::pathForThisProcess())) return 2;
    auto fits = ShmRing::create(320, 240);  // 0.9 MB
    if (!fits) return 3;
    const std::vector<uint8_t> pixels = packed(320, 240, 1);
    for (int i = 0; i < 3; ++i) fits->writeFrame(pixels.data(), 320 * 4);
    fits->destroy();
    return 0;
  });
  if (!status) GTEST_SKIP() << "the kernel refuses a private mount namespace with a tmpfs";
  EXPECT_EQ(*status, 0) << "1: the ring was made; 2: a file was left; 3: a ring that fits was "
                           "refused; 128 + n: signal n";
}

}  // namespace

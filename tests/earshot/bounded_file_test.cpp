#include "earshot/platform/linux/bounded_file.hpp"

#include <chrono>
#include <future>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_tree.hpp"

namespace {

using namespace std::chrono_literals;
using namespace earshot::linux_platform;
using earshot_test::TempTree;

// Reads the path on another thread so that a read that blocks fails the test instead of hanging
// it; a reader stuck on a FIFO is set free by opening its other end.
std::optional<std::string> readWithin(const std::string& path, std::size_t limit,
                                      const std::string& fifo = "") {
  auto reading = std::async(std::launch::async, [&] { return readBoundedFile(path, limit); });
  if (reading.wait_for(5s) == std::future_status::ready) return reading.get();
  ADD_FAILURE() << "reading " << path << " blocked";
  if (!fifo.empty()) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  return reading.get();
}

TEST(BoundedFileTest, OnlyRegularFilesWithinTheLimit) {
  TempTree tree;
  const std::string fifo = tree.fifo("fifo.desktop");
  const struct {
    const char* why;
    std::string path;
    std::size_t limit;
    std::optional<std::string> text;
  } cases[] = {
      {"a small file", tree.write("small", "Name=x\n"), 64, "Name=x\n"},
      {"exactly the limit", tree.write("exact", "12345678"), 8, "12345678"},
      {"one byte over", tree.write("over", "123456789"), 8, std::nullopt},
      {"a FIFO without a writer", fifo, 64, std::nullopt},
      {"a link to /dev/zero", tree.link("zero.desktop", "/dev/zero"), 64, std::nullopt},
      {"a huge sparse file", tree.sparse("huge.desktop", 200ull << 20), 256 * 1024, std::nullopt},
      {"a directory", tree.path(""), 64, std::nullopt},
      {"missing", tree.path("missing"), 64, std::nullopt},
      {"a link to a regular file", tree.link("link", tree.path("small")), 64, "Name=x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(readWithin(c.path, c.limit, fifo), c.text) << c.why;
}

TEST(BoundedFileTest, ProcFilesReportNoSizeAndAreReadWhole) {
  const auto stat = readBoundedFile("/proc/self/stat");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->substr(0, std::to_string(::getpid()).size() + 1),
            std::to_string(::getpid()) + " ");
  EXPECT_EQ(readBoundedFile("/proc/self/stat", 4), std::nullopt) << "longer than the limit";
}

TEST(BoundedFileTest, StartOfAFile) {
  TempTree tree;
  EXPECT_EQ(readFileStart(tree.write("script", "#!/bin/sh\nexec app\n"), 2), "#!");
  EXPECT_EQ(readFileStart(tree.write("short", "#"), 2), "#");
  EXPECT_EQ(readFileStart(tree.sparse("huge", 200ull << 20), 2), std::string(2, '\0'));
  EXPECT_EQ(readFileStart(tree.link("zero", "/dev/zero"), 2), std::nullopt);
}

}  // namespace

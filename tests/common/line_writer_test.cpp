#include "common/line_writer.hpp"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void closeWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// Line i: its number, then filler up to a size that varies from 1 to 300 KiB, then a line feed.
std::string numberedLine(int i) {
  std::string line = std::to_string(i) + ":";
  line.append(static_cast<size_t>(1 + (i * 7919) % (300 * 1024)), static_cast<char>('a' + i % 26));
  return line + "\n";
}

// A standard output left in non-blocking mode by the host: a write finds the pipe full most of
// the time, and each line must still arrive whole, in order, none lost.
TEST(LineWriter, FinishesEveryLineOnANonBlockingPipeThatFillsUp) {
  Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK), 0);
  constexpr int kLines = 300;
  std::thread writer([&] {
    common::LineWriter lines(pipe.fds[1]);
    for (int i = 0; i < kLines; ++i) lines.writeLine(numberedLine(i));
    pipe.closeWrite();
  });

  std::string received;
  char chunk[16 * 1024];
  for (int reads = 0;; ++reads) {
    if (reads % 64 == 0) std::this_thread::sleep_for(1ms);  // a reader that falls behind
    const ssize_t n = ::read(pipe.fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    received.append(chunk, static_cast<size_t>(n));
  }
  writer.join();

  size_t at = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::string expected = numberedLine(i);
    ASSERT_EQ(received.compare(at, expected.size(), expected), 0) << "line " << i << " torn or lost";
    at += expected.size();
  }
  EXPECT_EQ(at, received.size());
}

// Nobody reads the lines and the watched input ends: the write stops waiting instead of blocking
// for ever, also on a pipe in blocking mode.
TEST(LineWriter, StopsWaitingForRoomWhenTheWatchedInputEnds) {
  Pipe output;
  Pipe input;
  common::LineWriter lines(output.fds[1], input.fds[0]);
  auto written = std::async(std::launch::async, [&] {
    return lines.writeLine(std::string(1024 * 1024, 'x') + "\n");
  });
  EXPECT_EQ(written.wait_for(200ms), std::future_status::timeout) << "nobody reads the lines";
  input.closeWrite();
  ASSERT_EQ(written.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(written.get());
}

TEST(LineWriter, WatchingTheInputChangesNothingWhileTheLinesAreRead) {
  Pipe output;
  Pipe input;
  {
    common::LineWriter lines(output.fds[1], input.fds[0]);
    EXPECT_TRUE(lines.writeLine("one\n"));
    EXPECT_TRUE(lines.writeLine("two\n"));
  }
  EXPECT_EQ(::fcntl(output.fds[1], F_GETFL) & O_NONBLOCK, 0) << "the shared description changed";
  output.closeWrite();
  char text[16] = {};
  EXPECT_EQ(::read(output.fds[0], text, sizeof text), 8);
  EXPECT_STREQ(text, "one\ntwo\n");
}

}  // namespace

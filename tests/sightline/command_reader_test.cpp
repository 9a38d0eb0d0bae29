#include "sightline/command_reader.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using sightline::LineBuffer;

std::vector<std::string> feed(const std::vector<std::string>& chunks) {
  LineBuffer buffer;
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) {
    buffer.append(chunk);
    while (auto line = buffer.nextLine()) lines.push_back(*line);
  }
  return lines;
}

TEST(LineBuffer, SplitsAtLineFeedsOnly) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"{\"cmd\":\"a\"}\n"}, {"{\"cmd\":\"a\"}"}},
      {{"one\ntwo\n"}, {"one", "two"}},
      {{"sp", "lit", "\n"}, {"split"}},
      {{"a\nb", "c\n"}, {"a", "bc"}},
      {{"\n\n"}, {"", ""}},
      {{"crlf\r\n"}, {"crlf\r"}},
      {{"no end"}, {}},
      {{"x\n", "", "tail"}, {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(feed(c.chunks), c.lines);
}

TEST(LineBuffer, KeepsALineUpToTheCapWhole) {
  LineBuffer buffer;
  const std::string big(LineBuffer::maxLineBytes, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) buffer.append(big.substr(i, 4096));
  EXPECT_FALSE(buffer.nextLine());
  buffer.append("\nnext\n");
  EXPECT_EQ(buffer.nextLine(), big);
  EXPECT_EQ(buffer.nextLine(), "next");
  EXPECT_FALSE(buffer.nextLine());
}

// A line one byte over the cap is dropped whether it comes in one piece with its line feed or
// trickles in without one; what follows its line feed is read as usual, and the buffer holds no
// more than about one line's worth meanwhile.
TEST(LineBuffer, DropsALineLongerThanTheCapUpToItsLineFeed) {
  const std::string tooLong(LineBuffer::maxLineBytes + 1, 'x');
  {
    LineBuffer buffer;
    buffer.append("before\n" + tooLong + "\nafter\n");
    EXPECT_EQ(buffer.nextLine(), "before");
    EXPECT_EQ(buffer.nextLine(), "after");
    EXPECT_FALSE(buffer.nextLine());
  }
  {
    LineBuffer buffer;
    const std::string chunk(64 * 1024, 'y');
    size_t mostHeld = 0;
    for (int i = 0; i < 64; ++i) {  // 4 MiB without a line feed
      buffer.append(chunk);
      EXPECT_FALSE(buffer.nextLine());
      mostHeld = std::max(mostHeld, buffer.bufferedBytes());
    }
    EXPECT_LE(mostHeld, LineBuffer::maxLineBytes + chunk.size());
    buffer.append("tail of the long line\n{\"cmd\":\"stop-capture\"}\n");
    EXPECT_EQ(buffer.nextLine(), "{\"cmd\":\"stop-capture\"}");
    EXPECT_FALSE(buffer.nextLine());
  }
}

TEST(LineBuffer, ManyShortLinesAcrossReads) {
  LineBuffer buffer;
  int count = 0;
  for (int i = 0; i < 10000; ++i) {
    buffer.append("line " + std::to_string(i) + "\nhalf");
    buffer.append(" done\n");
    while (auto line = buffer.nextLine()) {
      EXPECT_EQ(*line, count % 2 == 0 ? "line " + std::to_string(count / 2) : "half done");
      ++count;
    }
  }
  EXPECT_EQ(count, 20000);
}

}  // namespace

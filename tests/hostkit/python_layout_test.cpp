// The Python reader states the ring's numbers again (a Python module cannot include the C++
// layout header); this holds them to the one definition.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hostkit/frame_ring_layout.hpp"

namespace {

namespace layout = hostkit::frame_ring;

TEST(PythonReaderLayout, MatchesTheLayoutHeader) {
  const std::string command = std::string(PYTHON3) + " -c 'import json, sys; sys.path.insert(0, \"" +
                              HOSTKIT_DIR +
                              "\"); import frame_ring_reader as r; print(json.dumps({"
                              "\"magic\": r.MAGIC, \"header\": r.HEADER_BYTES, "
                              "\"slots\": r.SLOT_COUNT, \"pixel\": r.BYTES_PER_PIXEL, "
                              "\"magicAt\": r.MAGIC_OFFSET, \"frameCountAt\": r.FRAME_COUNT_OFFSET, "
                              "\"writeIndexAt\": r.WRITE_INDEX_OFFSET}))'";
  FILE* python = ::popen(command.c_str(), "r");
  ASSERT_NE(python, nullptr);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, python)) text += buffer;
  ASSERT_EQ(::pclose(python), 0) << text;
  const auto numbers = nlohmann::json::parse(text);
  EXPECT_EQ(numbers["magic"], layout::magic);
  EXPECT_EQ(numbers["header"], layout::headerBytes);
  EXPECT_EQ(numbers["slots"], layout::slotCount);
  EXPECT_EQ(numbers["pixel"], layout::bytesPerPixel);
  EXPECT_EQ(numbers["magicAt"], layout::magicOffset);
  EXPECT_EQ(numbers["frameCountAt"], layout::frameCountOffset);
  EXPECT_EQ(numbers["writeIndexAt"], layout::writeIndexOffset);
  // The Python reader unpacks magic, width, height, stride and slotCount as consecutive words.
  EXPECT_EQ(layout::widthOffset, layout::magicOffset + 4);
  EXPECT_EQ(layout::heightOffset, layout::magicOffset + 8);
  EXPECT_EQ(layout::strideOffset, layout::magicOffset + 12);
  EXPECT_EQ(layout::slotCountOffset, layout::magicOffset + 16);
}

}  // namespace

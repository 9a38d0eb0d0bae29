// The Node reader states the ring's numbers again (JavaScript cannot include the C++ layout
// header); this holds its constants and its arithmetic to the one definition.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hostkit/frame_ring_layout.hpp"
#include "support/child_process.hpp"

namespace {

namespace layout = hostkit::frame_ring;
using namespace std::chrono_literals;

TEST(NodeReaderLayout, MatchesTheLayoutHeader) {
  const std::string script = R"(
    const l = require(process.argv[1]);
    const sizes = [[16, 2], [5120, 720], [28, 3]];
    console.log(JSON.stringify({
      magic: l.MAGIC, header: l.HEADER_BYTES, slots: l.SLOT_COUNT, pixel: l.BYTES_PER_PIXEL,
      offsets: [l.MAGIC_OFFSET, l.WIDTH_OFFSET, l.HEIGHT_OFFSET, l.STRIDE_OFFSET,
                l.SLOT_COUNT_OFFSET, l.FRAME_COUNT_OFFSET, l.WRITE_INDEX_OFFSET],
      path731: l.ringPathForProcess(731),
      fileBytes: sizes.map(([stride, height]) => l.fileBytes(stride, height)),
      slot2: sizes.map(([stride, height]) => l.slotOffset(2, stride, height)),
      newest: [0, 1, 2, 3, 7, 4294967295].map(l.newestSlot),
    }));)";
  testsupport::ChildProcess node(NODE, {"-e", script, HOSTKIT_NODE_DIR "/lib/frame_ring_layout.js"});
  const std::string text = node.readRestOfStdout(30s);
  ASSERT_EQ(node.waitForExit(10s), 0) << node.stderrText();
  const auto numbers = nlohmann::json::parse(text);
  EXPECT_EQ(numbers["magic"], layout::magic);
  EXPECT_EQ(numbers["header"], layout::headerBytes);
  EXPECT_EQ(numbers["slots"], layout::slotCount);
  EXPECT_EQ(numbers["pixel"], layout::bytesPerPixel);
  EXPECT_EQ(numbers["offsets"],
            nlohmann::json({layout::magicOffset, layout::widthOffset, layout::heightOffset,
                            layout::strideOffset, layout::slotCountOffset,
                            layout::frameCountOffset, layout::writeIndexOffset}));
  EXPECT_EQ(numbers["path731"], layout::pathForProcess(731));
  EXPECT_EQ(numbers["fileBytes"],
            nlohmann::json({layout::fileBytes(16, 2), layout::fileBytes(5120, 720),
                            layout::fileBytes(28, 3)}));
  EXPECT_EQ(numbers["slot2"],
            nlohmann::json({layout::slotOffset(2, 16, 2), layout::slotOffset(2, 5120, 720),
                            layout::slotOffset(2, 28, 3)}));
  EXPECT_EQ(numbers["newest"],
            nlohmann::json({layout::newestSlot(0), layout::newestSlot(1), layout::newestSlot(2),
                            layout::newestSlot(3), layout::newestSlot(7),
                            layout::newestSlot(4294967295u)}));
}

}  // namespace

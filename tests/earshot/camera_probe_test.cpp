#include "earshot/camera_probe.hpp"

#include "earshot_fixture.hpp"

namespace {

using earshot::CameraDeviceId;

class CameraProbeTest : public earshot_test::EarshotTest {};

TEST_F(CameraProbeTest, AnyRunningDeviceCountsAndTheScanStopsThere) {
  const struct {
    std::vector<std::optional<bool>> running;
    bool inUse;
    std::vector<CameraDeviceId> flagsRead;
  } cases[] = {
      {{}, false, {}},
      {{false, false}, false, {0, 1}},
      {{false, true, true}, true, {0, 1}},
      {{std::nullopt, true}, true, {0, 1}},
      {{std::nullopt}, false, {0}},
  };
  for (const auto& c : cases) {
    cameras->running = c.running;
    cameras->flagsRead.clear();
    EXPECT_EQ(earshot::cameraInUse(*cameras), c.inUse);
    EXPECT_EQ(cameras->flagsRead, c.flagsRead);
  }
}

TEST_F(CameraProbeTest, UnreadableDeviceListIsNoCamera) {
  cameras->running = {true};
  cameras->listFails = true;
  EXPECT_FALSE(earshot::cameraInUse(*cameras));
  EXPECT_TRUE(cameras->flagsRead.empty());
}

}  // namespace

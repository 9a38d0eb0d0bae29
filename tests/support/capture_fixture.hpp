#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "fakes/fake_screen_capture.hpp"
#include "sightline/capture/capture_controller.hpp"
#include "sightline/capture/shm_ring.hpp"
#include "sightline/event_channel.hpp"
#include "sightline/task_pool.hpp"
#include "support/captured_output.hpp"

namespace testsupport {

// Capture controllers over a fake screen-capture port, with their events captured and their start
// sequences run by a pool of one worker, so that `drain` returns once every start sequence
// submitted so far has ended.
class CaptureFixture : public ::testing::Test {
 protected:
  CaptureFixture() { std::filesystem::remove_all(ringPath); }
  ~CaptureFixture() override {
    drain();
    std::filesystem::remove_all(ringPath);
  }

  void drain() { pool.waitUntilIdle(); }

  std::shared_ptr<sightline::CaptureController> makeController() {
    return std::make_shared<sightline::CaptureController>(screen, events, pool);
  }

  std::shared_ptr<sightline::CaptureController> startCapture(uint32_t windowId) {
    auto controller = makeController();
    controller->start(windowId);
    return controller;
  }

  const std::string ringPath = sightline::ShmRing::pathForThisProcess();
  fakes::FakeScreenCapture screen;
  CapturedOutput output;
  sightline::EventChannel events{false, output.stdoutFd(), output.stderrFd()};
  sightline::TaskPool pool{1};
};

}  // namespace testsupport

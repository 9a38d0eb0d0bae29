#pragma once

#include <filesystem>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "fakes/fake_screen_capture.hpp"
#include "sightline/capture/capture_controller.hpp"
#include "sightline/capture/shm_ring.hpp"
#include "sightline/globals.hpp"
#include "sightline/task_pool.hpp"

namespace testsupport {

// Installs a fake screen-capture port and a one-worker background pool for the life of a test,
// so that `drain` returns once every start sequence submitted so far has ended.
class CaptureFixture : public ::testing::Test {
 protected:
  CaptureFixture() {
    std::filesystem::remove_all(ringPath);
    sightline::screenCapture = &screen;
    sightline::backgroundTasks = &pool;
  }
  ~CaptureFixture() override {
    drain();
    sightline::screenCapture = nullptr;
    sightline::backgroundTasks = nullptr;
    std::filesystem::remove_all(ringPath);
  }

  void drain() {
    std::promise<void> done;
    pool.submit([&] { done.set_value(); });
    done.get_future().wait();
  }

  std::shared_ptr<sightline::CaptureController> startCapture(uint32_t windowId) {
    auto controller = std::make_shared<sightline::CaptureController>();
    controller->start(windowId);
    return controller;
  }

  const std::string ringPath = sightline::ShmRing::pathForThisProcess();
  fakes::FakeScreenCapture screen;
  sightline::TaskPool pool{1};
};

}  // namespace testsupport

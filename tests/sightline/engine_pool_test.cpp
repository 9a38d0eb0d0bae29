#include "sightline/platform/tesseract/engine_pool.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using sightline::EnginePool;

struct Engine {
  std::atomic<int> users{0};  // callers holding this engine at once; must never exceed 1
};

TEST(EnginePool, BoundsEnginesAndGivesEachToOneCallerAtATime) {
  std::atomic<int> made{0};
  EnginePool<Engine> pool(2, [&] {
    ++made;
    return std::make_unique<Engine>();
  });
  std::atomic<int> overlaps{0};
  std::atomic<int> served{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        auto engine = pool.acquire();
        ASSERT_TRUE(engine);
        if (++engine->users != 1) ++overlaps;
        std::this_thread::yield();
        --engine->users;
        ++served;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(served, 400);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(pool.created(), 2u);
}

TEST(EnginePool, WaitingCallerGetsTheEngineGivenBack) {
  EnginePool<Engine> pool(1, [] { return std::make_unique<Engine>(); });
  auto held = std::make_optional(pool.acquire());
  Engine* first = &**held;
  std::atomic<bool> got{false};
  Engine* second = nullptr;
  std::thread waiter([&] {
    auto engine = pool.acquire();
    second = &*engine;
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got) << "a second engine was handed out beyond the pool's capacity";
  held.reset();
  waiter.join();
  EXPECT_EQ(second, first);
}

TEST(EnginePool, FailedCreationFreesItsPlace) {
  int attempts = 0;
  EnginePool<Engine> pool(1, [&]() -> std::unique_ptr<Engine> {
    return ++attempts == 1 ? nullptr : std::make_unique<Engine>();
  });
  EXPECT_FALSE(pool.acquire());
  EXPECT_EQ(pool.created(), 0u);
  EXPECT_TRUE(pool.acquire());
  EXPECT_EQ(attempts, 2);
}

}  // namespace

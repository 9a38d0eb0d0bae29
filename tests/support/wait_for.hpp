#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Asks a condition every 100 ms until it holds or the timeout passes; whether it held (asked once
// more at the end).
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

}  // namespace testsupport

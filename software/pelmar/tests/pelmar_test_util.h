// Helpers shared by the device and simulator tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace pelmar_test {

// Polls until `done` holds; false after a generous deadline (a hang, not a slow machine).
inline bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pelmar_test

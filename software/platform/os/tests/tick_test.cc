#include "platform/os/tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(TickTest, MonotonicAndReplaceable) {
  uint64_t a = os::GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  uint64_t b = os::GetTickCount64();
  EXPECT_GE(b - a, 4u);
  // The clock may tick between two reads: the 32-bit count lies between the 64-bit counts read
  // around it (compared modulo 2^32, as the count wraps).
  uint64_t before = os::GetTickCount64();
  os::DWORD low = os::GetTickCount();
  uint64_t after = os::GetTickCount64();
  EXPECT_LE(static_cast<os::DWORD>(low - static_cast<os::DWORD>(before)), static_cast<os::DWORD>(after - before));
  {
    std::atomic<uint64_t> fake{0x1FFFFFFF0ull};
    os::ScopedTickSourceForTesting source([&] { return fake.load(); });
    EXPECT_EQ(os::GetTickCount64(), 0x1FFFFFFF0ull);
    EXPECT_EQ(os::GetTickCount(), 0xFFFFFFF0u);  // the 32-bit count wraps
    fake += 100;
    EXPECT_EQ(os::GetTickCount64(), 0x200000054ull);
  }
  EXPECT_GE(os::GetTickCount64(), b);
}

}  // namespace

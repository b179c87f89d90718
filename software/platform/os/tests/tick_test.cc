#include "platform/os/tick.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(TickTest, MonotonicAndReplaceable) {
  uint64_t a = os::GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  uint64_t b = os::GetTickCount64();
  EXPECT_GE(b - a, 4u);
  EXPECT_EQ(os::GetTickCount(), static_cast<os::DWORD>(os::GetTickCount64()));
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

/*
 * Tests two pools. The frame pool hands out a fixed number of equal-size frames and returns null
 * once all are out. Freed frames are reused in the order they were freed. Its have-free callback
 * runs on the freeing thread when the free list goes from empty to non-empty, and runs at once if
 * it is set while frames are free. The usage pool admits allocations only while their byte sum
 * stays within its budget. Both pools log the memory still out when they are destroyed.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/platform_thread.h"
#include "torvane/device/memory_frame_pool.h"
#include "torvane/device/memory_usage_pool.h"

namespace torvane {
namespace {

TEST(MemoryPoolTest, FramePoolOfTwoRecyclesAndCallsBackOnEmptyToNonEmpty) {
  scoped_refptr<MemoryFramePool> pool(new MemoryFramePool(64, 2));
  EXPECT_EQ(64, pool->frame_size());
  char* a = pool->Alloc();
  char* b = pool->Alloc();
  ASSERT_TRUE(a && b);
  std::memset(a, 1, 64);
  std::memset(b, 2, 64);
  // Both 64-byte frames are out, so the third request is refused rather than allocating more.
  EXPECT_EQ(nullptr, pool->Alloc());

  std::vector<base::PlatformThreadId> calls;
  pool->SetHaveFreeCallback([&] { calls.push_back(base::PlatformThread::CurrentId()); });
  EXPECT_TRUE(calls.empty());  // nothing free yet

  base::PlatformThreadId freer = 0;
  std::thread t([&] {
    freer = base::PlatformThread::CurrentId();
    // This first free takes the free list from empty to one frame, which is the change that fires
    // the callback.
    pool->Free(b);
    pool->Free(a);  // the free list was not empty: no second call
  });
  t.join();
  ASSERT_EQ(1u, calls.size());
  // The callback runs on the thread that freed the frame, not on the thread that set it.
  EXPECT_EQ(freer, calls[0]);

  // Returned frames come back oldest first, without new allocations.
  EXPECT_EQ(b, pool->Alloc());
  EXPECT_EQ(a, pool->Alloc());
  EXPECT_EQ(nullptr, pool->Alloc());

  // Set while frames are free: called at once.
  pool->Free(a);
  int at_once = 0;
  pool->SetHaveFreeCallback([&] { ++at_once; });
  EXPECT_EQ(1, at_once);
  // An empty closure clears the callback before the last free.
  pool->SetHaveFreeCallback(base::Closure());
  pool->Free(b);
}

TEST(MemoryPoolTest, HaveFreeCallbackMayAllocate) {
  scoped_refptr<MemoryFramePool> pool(new MemoryFramePool(16, 1));
  char* frame = pool->Alloc();
  char* again = nullptr;
  pool->SetHaveFreeCallback([&] { again = pool->Alloc(); });
  pool->Free(frame);  // the callback runs outside the pool's lock
  // The frame freed a moment ago comes straight back through the callback's own Alloc.
  EXPECT_EQ(frame, again);
  pool->SetHaveFreeCallback(base::Closure());
  pool->Free(again);
}

TEST(MemoryPoolTest, LeftoverFramesAreReported) {
  logging::ScopedLogCapture capture;
  char* kept;
  {
    scoped_refptr<MemoryFramePool> pool(new MemoryFramePool(8, 2));
    kept = pool->Alloc();
  }
  // The frame is still out when the pool dies, so the pool logs it, and the test releases it with
  // delete[].
  EXPECT_TRUE(capture.Contains("Frame still no return"));
  delete[] kept;
}

TEST(MemoryPoolDeathTest, FreeOfAForeignFrameEndsTheProcess) {
  // The threadsafe death-test style re-executes the test binary for the child, so the pool exists
  // only in that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  scoped_refptr<MemoryFramePool> pool(new MemoryFramePool(8, 2));
  char foreign[8];
  EXPECT_DEATH(pool->Free(foreign), "Check failed: it != alloced\\.end\\(\\)\\. this frame no belong here");
}

TEST(MemoryPoolTest, UsagePoolKeepsToItsBudget) {
  scoped_refptr<MemoryUsagePool> pool(new MemoryUsagePool(100));
  char* sixty = pool->Alloc(60);
  ASSERT_TRUE(sixty);
  // 60 + 41 = 101 exceeds the budget of 100, so the request fails and nothing is taken.
  EXPECT_EQ(nullptr, pool->Alloc(41));
  char* forty = pool->Alloc(40);  // exactly the budget
  ASSERT_TRUE(forty);
  EXPECT_EQ(nullptr, pool->Alloc(1));
  pool->Free(sixty);
  // Freeing the 60-byte block gave its bytes back, so the same size fits again next to the 40.
  char* again = pool->Alloc(60);
  ASSERT_TRUE(again);

  // A sum past the int range does not wrap into the budget.
  pool->Free(forty);
  EXPECT_EQ(nullptr, pool->Alloc(INT_MAX));

  logging::ScopedLogCapture capture;
  // With the check state set, the failed checks below go to the capture and the calls return, as
  // the expectations after them show.
  logging::SetCheckState(true);
  EXPECT_EQ(nullptr, pool->Alloc(-1));
  char foreign[4];
  pool->Free(foreign);  // reported and left alone
  logging::SetCheckState(false);
  EXPECT_TRUE(capture.Contains("Check failed: size >= 0. "));
  EXPECT_TRUE(capture.Contains("Check failed: it != alloced_.end(). "));
  EXPECT_EQ(nullptr, pool->Alloc(41));  // still 60 in use
  pool->Free(again);
}

TEST(MemoryPoolTest, LeftoverBlocksAreReported) {
  logging::ScopedLogCapture capture;
  char* kept;
  {
    scoped_refptr<MemoryUsagePool> pool(new MemoryUsagePool(10));
    kept = pool->Alloc(10);
  }
  // The block filled the whole 10-byte budget and was never freed before the pool went away.
  EXPECT_TRUE(capture.Contains("have memory no free"));
  delete[] kept;
}

}  // namespace
}  // namespace torvane

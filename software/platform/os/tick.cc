/*
 * Supplies the millisecond tick count from the monotonic clock. Every read first checks under
 * g_tick_mu whether a test has installed a replacement source.
 */
#include "platform/os/tick.h"

#include <time.h>

#include "platform/base/lock.h"

namespace os {
namespace {

base::Lock g_tick_mu;
std::function<uint64_t()>* g_tick_source GUARDED_BY(g_tick_mu) = nullptr;

uint64_t RealTicks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The value is whole seconds times 1000 plus the milliseconds in tv_nsec, truncated. For
  // example, 2 s and 999999999 ns give 2999.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint64_t GetTickCount64() {
  {
    base::AutoLock lock(g_tick_mu);
    // The test source runs while g_tick_mu is held.
    if (g_tick_source != nullptr) return (*g_tick_source)();
  }
  return RealTicks();
}

// Only the low 32 bits are kept.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ScopedTickSourceForTesting::ScopedTickSourceForTesting(std::function<uint64_t()> source) {
  base::AutoLock lock(g_tick_mu);
  g_tick_source = new std::function<uint64_t()>(std::move(source));
}

ScopedTickSourceForTesting::~ScopedTickSourceForTesting() {
  base::AutoLock lock(g_tick_mu);
  delete g_tick_source;
  g_tick_source = nullptr;
}

}  // namespace os

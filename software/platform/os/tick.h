// The Win32 tick count: milliseconds of a monotonic clock since an arbitrary start.
//
// Tests may replace the clock for the whole process (ScopedTickSourceForTesting), so that code
// that polls against a tick deadline runs without real waiting. Any thread may read it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/os/handle.h"

namespace os {

uint64_t GetTickCount64();
// The low 32 bits of GetTickCount64; wraps after about 49.7 days.
DWORD GetTickCount();

// While it lives, the ticks come from `source`. Not nestable; install before the threads that
// read the ticks start and remove after they end.
class ScopedTickSourceForTesting {
 public:
  explicit ScopedTickSourceForTesting(std::function<uint64_t()> source);
  ~ScopedTickSourceForTesting();
  ScopedTickSourceForTesting(const ScopedTickSourceForTesting&) = delete;
  ScopedTickSourceForTesting& operator=(const ScopedTickSourceForTesting&) = delete;
};

}  // namespace os

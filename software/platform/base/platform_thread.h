// The calling thread's identity and pauses. Any thread.
#pragma once

#include <cstdint>

#include "platform/base/time.h"

namespace base {

using PlatformThreadId = int32_t;

class PlatformThread {
 public:
  // The kernel id of the calling thread (never 0).
  static PlatformThreadId CurrentId();
  static void Sleep(TimeDelta duration);
  static void YieldCurrentThread();
  // Names the calling thread for debuggers (at most 15 bytes are kept).
  static void SetName(const char* name);
};

}  // namespace base

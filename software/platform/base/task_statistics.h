// Per-thread task statistics switch. This platform keeps no statistics: the status is only
// recorded, so a host can initialise it as it would elsewhere. Any thread.
#pragma once

namespace base {

class ThreadData {
 public:
  enum Status { UNINITIALIZED = 0, ACTIVE = 1, DEACTIVATED = 2 };
  static bool InitializeAndSetTrackingStatus(Status status);
  static Status status();
};

}  // namespace base

// A posted task with its run time, and the queue that orders delayed ones.
// Plain data; the runner that holds them guards them.
#pragma once

#include <queue>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/time.h"

namespace base {

struct PendingTask {
  Location posted_from;
  Closure task;
  TimeTicks delayed_run_time;  // null for an immediate task
  int sequence_num = 0;

  // Ordering for the delayed queue: earliest run time first, then posting order.
  bool operator<(const PendingTask& other) const {
    if (delayed_run_time != other.delayed_run_time) return delayed_run_time > other.delayed_run_time;
    return sequence_num > other.sequence_num;
  }
};

using DelayedTaskQueue = std::priority_queue<PendingTask, std::vector<PendingTask>>;

}  // namespace base

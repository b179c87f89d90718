/*
 * Keeps the tracking status in one process-wide atomic, so any thread may set it or read it.
 */
#include "platform/base/task_statistics.h"

#include <atomic>

namespace base {

namespace {
std::atomic<ThreadData::Status> g_status{ThreadData::UNINITIALIZED};
}

bool ThreadData::InitializeAndSetTrackingStatus(Status status) {
  g_status.store(status);
  return true;
}

ThreadData::Status ThreadData::status() { return g_status.load(); }

}  // namespace base

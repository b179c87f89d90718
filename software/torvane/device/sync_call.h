// Runs a closure on a given thread and blocks the caller until it has run.
//
// A plain member of its user, bound to one target thread for its life. Only one thread at a
// time may call it (it has no lock of its own). A call made on the target thread runs the
// closure inline; any other call posts it and waits without a time limit, so the target thread
// must be running its loop and must not itself be waiting for the caller. When the target no
// longer takes tasks (its loop has ended, or the task is deleted unrun) the call returns false
// at once instead of waiting forever.
#pragma once

#include <memory>

#include "platform/base/callback.h"
#include "platform/base/task_runner.h"
#include "platform/base/waitable_event.h"

namespace torvane {

class SyncCall {
 public:
  explicit SyncCall(scoped_refptr<base::SingleThreadTaskRunner> task_runner);
  ~SyncCall();
  SyncCall(const SyncCall&) = delete;
  SyncCall& operator=(const SyncCall&) = delete;

  // Runs `closure` (an empty one is allowed) on the target thread and returns once it has run:
  // true, or false (with a warning) when the target refused or dropped the task unrun.
  bool Call(base::Closure closure);

 private:
  struct Pending;

  base::WaitableEvent event_;
  // Kept after the call until the next one replaces it or the object is destroyed.
  base::Closure closure_;
  scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
};

}  // namespace torvane

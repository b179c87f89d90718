// Starts and stops the common threads 0 to 3.
//
// One manager per process, created, initialised, shut down and destroyed on the user-interface
// (main) thread. `Init` gives that thread a user-interface message loop when it has none (the
// loop's pump comes from the registered factory), starts threads 0 to 2 with default loops and
// thread 3 with an IO loop, each calling its delegate's `InitThread` on itself, and then calls
// `MessageLoopStart`. `ShutdownThreadsAndCleanUp` calls `MessageLoopQuit`, then stops the threads
// from 3 down to 0: each runs the tasks already posted to it, calls `CleanUpThread` and ends.
// Subclasses override the virtual operations; the defaults do nothing.
#pragma once

#include <memory>

#include "platform/base/message_loop.h"
#include "platform/base/thread.h"

namespace common {

class CommonThreadManager {
 public:
  CommonThreadManager();
  virtual ~CommonThreadManager();
  CommonThreadManager(const CommonThreadManager&) = delete;
  CommonThreadManager& operator=(const CommonThreadManager&) = delete;

  // Stack size for the common threads; 0 for the system default.
  virtual int GetThreadStackSize() const { return 0; }
  // Called at the end of Init: start the user-interface loop (in place of running it here).
  virtual void MessageLoopStart() {}
  // Called first in ShutdownThreadsAndCleanUp: quit the user-interface loop.
  virtual void MessageLoopQuit() {}
  // Called after the threads have ended.
  virtual void OnThreadsStopped() {}

  // False when the threads run already. `clock` (not owned, may be null) is used by every loop
  // the manager creates, so tests can run the threads on a fake clock.
  bool Init(const base::TickClock* clock = nullptr);
  void ShutdownThreadsAndCleanUp();
  bool initialized() const { return initialized_; }

 private:
  class Thread;
  std::unique_ptr<base::MessageLoopForUI> ui_loop_;  // only when the main thread had no loop
  std::unique_ptr<Thread> threads_[4];
  bool initialized_ = false;
};

}  // namespace common

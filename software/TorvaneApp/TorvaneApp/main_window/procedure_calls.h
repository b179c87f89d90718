// ProcedureCalls: the remote starts and stops handed to the main window's thread. A caller
// registers a call, sends the window its number and, when it stops waiting (a time-out),
// withdraws it: a call withdrawn before the window took it never runs, and a call the window
// took is waited for, so the answer always says what happened.
//
// Threads: Add, Withdraw and Wait on the calling threads, Take on the window's thread. Callers
// hold the object through a shared pointer, so it outlives a window that goes meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/waitable_event.h"

class ProcedureCalls {
 public:
  // A new call's number (never 0).
  uint64_t Add();
  // On the window's thread: runs the call `number` with `procedure` when it is still waiting
  // and records its answer; false without running when it was withdrawn or is unknown.
  bool Take(uint64_t number, const std::function<bool()>& procedure);
  // The caller's answer once it stopped waiting for the window: false when the call had not
  // been taken (it never runs now), else the procedure's answer, waited for when it is still
  // running.
  bool Finish(uint64_t number);

 private:
  struct Call {
    base::WaitableEvent done{true, false};
    bool result = false;
  };

  base::Lock mu_;
  // State below is protected by mu_.
  uint64_t last_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, std::shared_ptr<Call>> waiting_ GUARDED_BY(mu_);
  std::map<uint64_t, std::shared_ptr<Call>> taken_ GUARDED_BY(mu_);
};

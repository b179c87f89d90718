// One level of running a message loop, on the loop's thread.
//
// `Run` blocks until `Quit` (or, for `RunUntilIdle`, until nothing is ready). Run loops nest: a
// task may run a further RunLoop; quitting an outer one while an inner one runs ends the outer
// one when the inner one has returned. `BeforeRun`/`AfterRun` let a pump that never runs a loop
// of its own (an embedder's pump) mark the loop as running while another framework pumps.
// MessageLoop's own run controls (Run, Quit, the idle check) go through the innermost run loop
// and are defined beside it, in run_loop.cc.
#pragma once

#include <memory>

#include "platform/base/callback.h"

namespace base {

class MessageLoop;

class RunLoop {
 public:
  RunLoop();  // for the calling thread's current loop
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  void Run();
  void RunUntilIdle();
  void Quit();
  void QuitWhenIdle();
  // Quits this run loop; does nothing once the run loop is gone (a time-out posted as a delayed
  // task may fire after the run has ended). Run it on the loop's thread.
  Closure QuitClosure();
  bool running() const { return running_; }

  // For embedders: enter and leave the loop without running the pump. BeforeRun is false when
  // the run loop was quit before it started or has no message loop.
  bool BeforeRun();
  void AfterRun();

 private:
  friend class MessageLoop;
  MessageLoop* loop_;
  RunLoop* previous_ = nullptr;
  bool running_ = false;
  bool quit_called_ = false;
  bool quit_when_idle_ = false;
  // Cleared by the destructor; quit closures hold it weakly.
  std::shared_ptr<RunLoop*> self_ = std::make_shared<RunLoop*>(this);
};

}  // namespace base

// A loop whose step runs its collection until there is nothing more to do for the moment.
//
// `Run` runs on the run thread only and says what comes next: WAIT (step again after the
// period), AGAIN (call `Run` again at once, in the same step) or STOP (the collection has ended).
// Everything else is `ThreadedLoopRun`'s.
#pragma once

#include "torvane/device/threaded_loop_run.h"

class DataCollecter : public ThreadedLoopRun {
 public:
  enum LoopState {
    WAIT = 0,
    AGAIN = 1,
    STOP = 2,
  };

 protected:
  ~DataCollecter() override = default;

  virtual LoopState Run() = 0;

 private:
  bool LoopOnce() final;
};

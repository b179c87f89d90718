// The start and stop state of a loop run, one home for the rule both loop bases follow: a start
// while started is ignored, but one while a stop is pending makes the run start again once that
// stop took effect (a later stop cancels it), so a start right after a stop is never lost.
//
// Plain flags: the owner keeps them under its own lock and does the posting, also of the start
// that `End` asks for, outside the lock.
#pragma once

#include <utility>

class LoopRunState {
 public:
  // True when the owner must post the run's start.
  bool Start() {
    if (!started_) return started_ = true;
    if (stop_) restart_ = true;
    return false;
  }
  // True when a stop became pending: the owner ends the run.
  bool Stop() {
    restart_ = false;
    if (!started_ || stop_) return false;
    return stop_ = true;
  }
  // The run is over (its stop took effect or it ended by itself): every flag clear, except after
  // a start that came while the stop was pending: then true, and the run stays started (no idle
  // moment shows between the two runs) while the owner posts its start.
  bool End() {
    stop_ = running_ = false;
    started_ = std::exchange(restart_, false);
    return started_;
  }
  // The run's thread refused a post: every flag clear.
  void Reset() { started_ = stop_ = running_ = restart_ = false; }
  // The run's first step: true when it was not running before.
  bool SetRunning() { return !std::exchange(running_, true); }
  // The run finished by itself without a stop: still started, no longer running.
  void ClearRunning() { running_ = false; }

  bool started() const { return started_; }
  bool stop_pending() const { return stop_; }
  bool running() const { return running_; }

 private:
  bool started_ = false;  // a start is pending or the run goes on
  bool stop_ = false;
  bool running_ = false;
  bool restart_ = false;  // a start came during the pending stop
};

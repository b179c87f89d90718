// Every wait of the calibrator link and the calibration procedure goes through a Sleeper, so
// tests run a whole calibration without real waiting.
#pragma once

namespace sondrel {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void SleepMs(int ms) = 0;
};

// Sleeps for real; a process-wide instance, never deleted.
Sleeper* RealSleeper();

}  // namespace sondrel

// Every wait of the calibrator link and the calibration procedure goes through a Sleeper, so
// tests run a whole calibration without real waiting.
#pragma once

#include <atomic>

namespace sondrel {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void SleepMs(int ms) = 0;
  // Whether the waits of the work it serves were cut short by a stop; such work gives up.
  virtual bool Stopped() const { return false; }
};

// Sleeps for real; a process-wide instance, never deleted.
Sleeper* RealSleeper();

// Waits through another sleeper in slices, and no longer once the flag it watches is cleared,
// so a stop ends any wait within a slice. Lives on the thread whose waits it serves; the flag
// is written by another thread.
class StoppableSleeper : public Sleeper {
 public:
  explicit StoppableSleeper(Sleeper* sleeper) : sleeper_(sleeper) {}
  // Null: never stopped.
  void Watch(const std::atomic<bool>* running) { running_ = running; }

  void SleepMs(int ms) override;
  bool Stopped() const override { return running_ != nullptr && !*running_; }

  static constexpr int kSliceMs = 100;

 private:
  Sleeper* sleeper_;
  const std::atomic<bool>* running_ = nullptr;
};

}  // namespace sondrel

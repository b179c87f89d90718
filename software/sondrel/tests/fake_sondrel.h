// A front end for the program's tests: records what the program sets, serves captures of a
// fixed pattern per input, and can hold a read until the test lets it go. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pelmar/sondrel.h"

namespace sondrel {

// Implements ISondrel for four inputs. mu_ guards all state, and changed_ wakes waiters when a
// read starts, when a read becomes held, and when reads are let go.
class FakeSondrel : public ISondrel {
 public:
  struct Input {
    int range = -1;
    double offset = 0;
    int coupling = -1;
  };

  void Release() override {}
  int32_t Start(int channel) override { return Note("Start " + std::to_string(channel)); }
  int32_t Stop(int channel) override { return Note("Stop " + std::to_string(channel)); }
  int32_t ReadData(int channel, void* buffer, int length) override {
    std::unique_lock<std::mutex> lock(mu_);
    // Counted and announced before any hold, so WaitForReads also sees a read that then blocks.
    ++reads_;
    changed_.notify_all();
    if (channel == hold_channel_) {
      held_ = true;
      changed_.notify_all();
      // The wait releases mu_, so LetGo and the other calls proceed while the read is held.
      changed_.wait(lock, [this] { return !hold_; });
      held_ = false;
    }
    // The hold comes before the range and failure checks. A channel outside 0 to 3, or a failing
    // one, returns 0 and leaves the buffer untouched.
    if (channel < 0 || channel > 3 || failing_[channel]) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Even bytes get the low value and odd bytes the high one; the default 128/128 gives a flat
    // capture.
    for (int i = 0; i < length; ++i) bytes[i] = i % 2 == 0 ? low_[channel] : high_[channel];
    return 1;
  }
  int32_t SetAcquireParam(int channel, const OscAcquireParam* param) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Only inputs 0 to 3 are stored, but every call is recorded.
    if (channel >= 0 && channel < 4) params_[channel] = *param;
    calls_.push_back("SetAcquireParam " + std::to_string(channel));
    return 1;
  }
  int32_t GetAcquireParam(int, OscAcquireParam*) override { return 0; }
  int32_t SetInput(int input, int range, double offset, int coupling) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (input >= 0 && input < 4) inputs_[input] = {range, offset, coupling};
    calls_.push_back("SetInput " + std::to_string(input));
    return 1;
  }
  int32_t SetInputRaw(int, uint32_t, uint32_t) override { return 1; }
  int32_t GetCalibration(int, int, OscCalibration*) override { return 0; }
  int32_t SetCalibration(int, int, const OscCalibration*) override { return 0; }
  int32_t SetInputMode(const uint8_t* modes) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Copies eight bytes, so the caller's array must hold at least eight.
    std::memcpy(modes_, modes, 8);
    calls_.push_back("SetInputMode");
    return 1;
  }

  // Captures alternate between two raw values per input; a failing input reads nothing.
  void SetPattern(int input, uint8_t low, uint8_t high, bool failing = false) {
    // input must be 0 to 3, since it indexes the four-entry arrays directly.
    std::lock_guard<std::mutex> lock(mu_);
    low_[input] = low;
    high_[input] = high;
    failing_[input] = failing;
  }
  // Reads of `channel` wait until `Let go`.
  void HoldReadsOf(int channel) {
    std::lock_guard<std::mutex> lock(mu_);
    // Only one channel is held at a time; a later call replaces the earlier one.
    hold_channel_ = channel;
    hold_ = true;
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = false;
    // Clearing the channel as well lets later reads pass straight through until the next
    // HoldReadsOf.
    hold_channel_ = -1;
    changed_.notify_all();
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mu_);
    // held_ stays true while the read waits and turns false only after LetGo wakes it. The call
    // therefore returns at once if a read is already held.
    changed_.wait(lock, [this] { return held_; });
  }
  // Waits until `more` further reads have started.
  void WaitForReads(int more) {
    std::unique_lock<std::mutex> lock(mu_);
    // Counts from the reads started so far: with reads_ at 5 and more at 8, it returns once reads_
    // reaches 13.
    const int target = reads_ + more;
    changed_.wait(lock, [&] { return reads_ >= target; });
  }

  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    // Hands back the recorded calls and leaves the list empty, so each call sees only what
    // happened since the previous one.
    return std::exchange(calls_, {});
  }
  Input input(int i) {
    std::lock_guard<std::mutex> lock(mu_);
    return inputs_[i];
  }
  OscAcquireParam param(int i) {
    std::lock_guard<std::mutex> lock(mu_);
    return params_[i];
  }
  uint8_t mode(int i) {
    std::lock_guard<std::mutex> lock(mu_);
    return modes_[i];
  }

 private:
  int32_t Note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
    return 1;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  Input inputs_[4];
  OscAcquireParam params_[4] = {};
  uint8_t modes_[8] = {};
  uint8_t low_[4] = {128, 128, 128, 128};
  uint8_t high_[4] = {128, 128, 128, 128};
  bool failing_[4] = {};
  int reads_ = 0;
  int hold_channel_ = -1;
  bool hold_ = false;
  bool held_ = false;
};

}  // namespace sondrel

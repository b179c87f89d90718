// Time spans, wall-clock time and monotonic ticks, and the clocks that tell them.
//
// Value types: copy freely, any thread. A `TickClock` is shared between the code that waits and
// the test that drives it; `SimpleTestTickClock` may be read and advanced from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace base {

class TimeDelta {
 public:
  constexpr TimeDelta() = default;

  static constexpr TimeDelta FromDays(int64_t d) { return TimeDelta(d * 86400000000LL); }
  static constexpr TimeDelta FromHours(int64_t h) { return TimeDelta(h * 3600000000LL); }
  static constexpr TimeDelta FromMinutes(int64_t m) { return TimeDelta(m * 60000000LL); }
  static constexpr TimeDelta FromSeconds(int64_t s) { return TimeDelta(s * 1000000LL); }
  static constexpr TimeDelta FromMilliseconds(int64_t ms) { return TimeDelta(ms * 1000LL); }
  static constexpr TimeDelta FromMicroseconds(int64_t us) { return TimeDelta(us); }
  static TimeDelta FromSecondsD(double s);
  static TimeDelta FromMillisecondsD(double ms);
  static constexpr TimeDelta Max() { return TimeDelta(INT64_MAX); }

  constexpr int64_t InMicroseconds() const { return us_; }
  constexpr int64_t InMilliseconds() const { return us_ / 1000; }
  // Rounded up, so that a wait of this many milliseconds never ends early.
  int64_t InMillisecondsRoundedUp() const;
  constexpr int64_t InSeconds() const { return us_ / 1000000; }
  constexpr double InSecondsF() const { return static_cast<double>(us_) / 1e6; }
  constexpr double InMillisecondsF() const { return static_cast<double>(us_) / 1e3; }
  constexpr bool is_zero() const { return us_ == 0; }
  constexpr bool is_max() const { return us_ == INT64_MAX; }

  constexpr TimeDelta operator+(TimeDelta o) const { return TimeDelta(us_ + o.us_); }
  constexpr TimeDelta operator-(TimeDelta o) const { return TimeDelta(us_ - o.us_); }
  constexpr TimeDelta operator-() const { return TimeDelta(-us_); }
  constexpr TimeDelta operator*(int64_t n) const { return TimeDelta(us_ * n); }
  constexpr TimeDelta operator/(int64_t n) const { return TimeDelta(us_ / n); }
  TimeDelta& operator+=(TimeDelta o) {
    us_ += o.us_;
    return *this;
  }
  TimeDelta& operator-=(TimeDelta o) {
    us_ -= o.us_;
    return *this;
  }
  constexpr auto operator<=>(const TimeDelta&) const = default;

 private:
  constexpr explicit TimeDelta(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// Monotonic time; only differences mean anything. A null value (0) stands for "no time".
class TimeTicks {
 public:
  constexpr TimeTicks() = default;
  static TimeTicks Now();  // the real monotonic clock
  static constexpr TimeTicks FromInternalValue(int64_t us) { return TimeTicks(us); }
  constexpr int64_t ToInternalValue() const { return us_; }
  constexpr bool is_null() const { return us_ == 0; }

  constexpr TimeTicks operator+(TimeDelta d) const { return TimeTicks(us_ + d.InMicroseconds()); }
  constexpr TimeTicks operator-(TimeDelta d) const { return TimeTicks(us_ - d.InMicroseconds()); }
  constexpr TimeDelta operator-(TimeTicks o) const { return TimeDelta::FromMicroseconds(us_ - o.us_); }
  TimeTicks& operator+=(TimeDelta d) {
    us_ += d.InMicroseconds();
    return *this;
  }
  constexpr auto operator<=>(const TimeTicks&) const = default;

 private:
  constexpr explicit TimeTicks(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// Wall-clock time in microseconds since the Unix epoch.
class Time {
 public:
  struct Exploded {
    int year, month, day_of_week, day_of_month, hour, minute, second, millisecond;
  };
  constexpr Time() = default;
  static Time Now();
  static constexpr Time FromInternalValue(int64_t us) { return Time(us); }
  static Time FromTimeT(int64_t t) { return Time(t * 1000000LL); }
  constexpr int64_t ToInternalValue() const { return us_; }
  int64_t ToTimeT() const { return us_ / 1000000LL; }
  constexpr bool is_null() const { return us_ == 0; }
  void LocalExplode(Exploded* out) const;
  void UTCExplode(Exploded* out) const;

  constexpr Time operator+(TimeDelta d) const { return Time(us_ + d.InMicroseconds()); }
  constexpr Time operator-(TimeDelta d) const { return Time(us_ - d.InMicroseconds()); }
  constexpr TimeDelta operator-(Time o) const { return TimeDelta::FromMicroseconds(us_ - o.us_); }
  constexpr auto operator<=>(const Time&) const = default;

 private:
  constexpr explicit Time(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// Where waiting code reads the time. Production code uses the default clock; tests hand a
// `SimpleTestTickClock` to the loop, runner or event so that time-outs pass without sleeping.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual TimeTicks NowTicks() const = 0;
  // True for clocks that only move when told to: waiters then wake on `Advance`, not on a timer.
  virtual bool IsManual() const { return false; }
};

// The real monotonic clock (a process-wide instance; never deleted).
class DefaultTickClock : public TickClock {
 public:
  static const DefaultTickClock* GetInstance();
  TimeTicks NowTicks() const override { return TimeTicks::Now(); }
};

// A clock that moves only when advanced. Thread-safe. Advancing wakes every thread blocked in a
// timed wait or a message loop that uses a manual clock, so they re-check their deadlines.
class SimpleTestTickClock : public TickClock {
 public:
  // Starts at an arbitrary non-null time.
  SimpleTestTickClock();
  TimeTicks NowTicks() const override;
  bool IsManual() const override { return true; }
  void Advance(TimeDelta delta);
  void SetNowTicks(TimeTicks ticks);

 private:
  // Wakes whoever waits by a manual clock (manual_clock.cc).
  void Moved();
  std::atomic<int64_t> now_us_;
};

}  // namespace base

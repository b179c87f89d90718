/*
 * Reads the monotonic and real-time clocks as microsecond counts, converts between units with
 * their rounding, and splits a wall-clock time into calendar fields. The test clock keeps an
 * atomic microsecond count and calls Moved after every change so that waiters read it again.
 */
#include "platform/base/time.h"

#include <time.h>

#include <cmath>

namespace base {

// Truncates toward zero: 1.5e-6 s becomes 1 us.
TimeDelta TimeDelta::FromSecondsD(double s) { return TimeDelta(static_cast<int64_t>(s * 1e6)); }
TimeDelta TimeDelta::FromMillisecondsD(double ms) { return TimeDelta(static_cast<int64_t>(ms * 1e3)); }

// Example: 1001 us gives 1 ms plus 1 for the remainder, so 2 ms; a negative span gets no extra
// because its remainder is not positive.
int64_t TimeDelta::InMillisecondsRoundedUp() const {
  int64_t ms = us_ / 1000;
  if (us_ % 1000 > 0) ++ms;
  return ms;
}

TimeTicks TimeTicks::Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // +1 keeps a real reading from ever being the null value.
  return TimeTicks(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + 1);
}

Time Time::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

namespace {
// Division truncates toward zero, so for times before the epoch the second moves down one and the
// remainder turns positive: -1 us becomes second -1 with 999999 us, millisecond 999.
void Explode(int64_t us, bool local, Time::Exploded* out) {
  time_t t = static_cast<time_t>(us / 1000000);
  int64_t rem = us % 1000000;
  if (rem < 0) {
    --t;
    rem += 1000000;
  }
  tm parts{};
  if (local)
    localtime_r(&t, &parts);
  else
    gmtime_r(&t, &parts);
  // struct tm counts years from 1900 and months from 0.
  out->year = parts.tm_year + 1900;
  out->month = parts.tm_mon + 1;
  out->day_of_week = parts.tm_wday;
  out->day_of_month = parts.tm_mday;
  out->hour = parts.tm_hour;
  out->minute = parts.tm_min;
  out->second = parts.tm_sec;
  out->millisecond = static_cast<int>(rem / 1000);
}
}  // namespace

void Time::LocalExplode(Exploded* out) const { Explode(us_, true, out); }
void Time::UTCExplode(Exploded* out) const { Explode(us_, false, out); }

const DefaultTickClock* DefaultTickClock::GetInstance() {
  // Made once by the static's initialization and never deleted.
  static const DefaultTickClock* clock = new DefaultTickClock;
  return clock;
}

// Starts at 1 s so its readings are never the null TimeTicks.
SimpleTestTickClock::SimpleTestTickClock() : now_us_(1000000) {}

TimeTicks SimpleTestTickClock::NowTicks() const { return TimeTicks::FromInternalValue(now_us_.load()); }

void SimpleTestTickClock::Advance(TimeDelta delta) {
  // An atomic add, so concurrent Advance calls all count.
  now_us_.fetch_add(delta.InMicroseconds());
  Moved();
}

void SimpleTestTickClock::SetNowTicks(TimeTicks ticks) {
  now_us_.store(ticks.ToInternalValue());
  Moved();
}

}  // namespace base

/*
 * Runs the delegate in rounds of immediate tasks, the subclass's extra work, due delayed tasks and
 * idle work, and waits only after a round that did nothing. ScheduleWork sets work_scheduled_
 * under the lock and the wait clears it, so a post that lands between a round and the wait is not
 * lost. With a manual clock, moving the clock schedules work.
 */
#include "platform/base/message_pump.h"

#include "platform/base/manual_clock.h"

namespace base {

MessagePumpDefault::MessagePumpDefault(const TickClock* clock)
    : clock_(clock ? clock : DefaultTickClock::GetInstance()) {
  if (clock_->IsManual()) clock_hook_ = internal::AddManualClockHook(&MessagePumpDefault::OnClockMoved, this);
}

MessagePumpDefault::~MessagePumpDefault() { RemoveClockHook(); }

void MessagePumpDefault::RemoveClockHook() {
  if (clock_hook_) internal::RemoveManualClockHook(clock_hook_);
  clock_hook_ = 0;
}

void MessagePumpDefault::OnClockMoved(void* self) { static_cast<MessagePumpDefault*>(self)->ScheduleWork(); }

void MessagePumpDefault::Run(Delegate* delegate) {
  // Saved and restored so a nested Run ends only on its own Quit, and the outer Run keeps going
  // afterwards.
  const bool outer_keep_running = keep_running_;
  keep_running_ = true;
  for (;;) {
    bool did_work = delegate->DoWork();
    if (!keep_running_) break;
    did_work |= DoExtraWork();
    if (!keep_running_) break;
    did_work |= delegate->DoDelayedWork(&delayed_work_time_);
    if (!keep_running_) break;
    if (did_work) continue;
    did_work = delegate->DoIdleWork();
    if (!keep_running_) break;
    if (did_work) continue;

    WaitForWork(delayed_work_time_);
  }
  keep_running_ = outer_keep_running;
}

void MessagePumpDefault::WaitForWork(const TimeTicks& delayed_work_time) {
  AutoLock lock(lock_);
  if (!work_scheduled_) {
    // Under a manual clock, real time says nothing about when tasks are due, so the clock hook's
    // ScheduleWork is what ends this wait.
    if (delayed_work_time.is_null() || clock_->IsManual()) {
      while (!work_scheduled_) work_cv_.Wait();
    } else {
      TimeDelta left = delayed_work_time - clock_->NowTicks();
      if (left > TimeDelta()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(left.InMicroseconds());
        while (!work_scheduled_ && std::chrono::steady_clock::now() < deadline) work_cv_.WaitUntil(deadline);
      }
    }
  }
  // Also cleared after a time-out, so each wait consumes the wake-ups pending when it returns.
  work_scheduled_ = false;
}

void MessagePumpDefault::Quit() { keep_running_ = false; }

void MessagePumpDefault::ScheduleWork() {
  {
    AutoLock lock(lock_);
    work_scheduled_ = true;
  }
  work_cv_.Signal();
}

void MessagePumpDefault::ScheduleDelayedWork(const TimeTicks& delayed_work_time) {
  // Called on the loop's own thread, so the pump is not waiting now; the next wait uses it.
  delayed_work_time_ = delayed_work_time;
}

}  // namespace base

// Message pumps: what a message loop waits in.
//
// A pump belongs to the thread of its loop: `Run`, `Quit` and `ScheduleDelayedWork` are called
// there; `ScheduleWork` may be called from any thread (it is how a post from elsewhere wakes the
// loop). The loop keeps the pump alive (reference counted).
// `MessagePumpDefault` sleeps on a condition variable until work is scheduled or the next delayed
// task is due by its `TickClock`; with a manual clock it also wakes whenever the clock moves.
#pragma once

#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/time.h"

namespace base {

class MessagePump : public RefCountedThreadSafe<MessagePump> {
 public:
  // The loop's side: called by the pump on the loop's thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Runs immediate tasks; true when there may be more.
    virtual bool DoWork() = 0;
    // Runs a due delayed task; stores the time of the next one (null when none).
    virtual bool DoDelayedWork(TimeTicks* next_delayed_work_time) = 0;
    // Called when there is nothing else to do; true when it did something.
    virtual bool DoIdleWork() = 0;
  };

  virtual void Run(Delegate* delegate) = 0;
  virtual void Quit() = 0;
  virtual void ScheduleWork() = 0;
  virtual void ScheduleDelayedWork(const TimeTicks& delayed_work_time) = 0;

 protected:
  friend struct DefaultRefCountedThreadSafeTraits<MessagePump>;
  MessagePump() = default;
  virtual ~MessagePump() = default;
};

class MessagePumpDefault : public MessagePump {
 public:
  // `clock` (not owned, may be null for the real clock) must outlive the pump.
  explicit MessagePumpDefault(const TickClock* clock = nullptr);

  void Run(Delegate* delegate) override;
  void Quit() override;
  void ScheduleWork() override;
  void ScheduleDelayedWork(const TimeTicks& delayed_work_time) override;

 protected:
  ~MessagePumpDefault() override;
  // Extra work the pump does each round before waiting (IO completions); true when it did some.
  virtual bool DoExtraWork() { return false; }
  // Blocks until work is scheduled or `delayed_work_time` (null: none) is due by the clock.
  virtual void WaitForWork(const TimeTicks& delayed_work_time);
  // A subclass whose wake-up needs its own resources stops the clock's wake-ups before freeing them.
  void RemoveClockHook();
  const TickClock* clock() const { return clock_; }

 private:
  static void OnClockMoved(void* self);

  const TickClock* clock_;
  int clock_hook_ = 0;
  bool keep_running_ = true;
  TimeTicks delayed_work_time_;
  base::Lock lock_;
  base::ConditionVariable work_cv_{&lock_};
  bool work_scheduled_ GUARDED_BY(lock_) = false;
};

// The pump of a user-interface loop; on this platform there are no native messages, so it works
// like the default pump. A factory may replace it (see MessageLoop::InitMessagePumpForUIFactory).
class MessagePumpForUI : public MessagePumpDefault {
 public:
  using MessagePumpDefault::MessagePumpDefault;
};

}  // namespace base

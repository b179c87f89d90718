// A message pump that never runs a loop of its own: it arms a hidden message-only window, so
// whatever GetMessage/DispatchMessage loop of its thread (the skin engine's, a modal dialog's)
// also runs the message loop's tasks.
//
// `ScheduleWork` may be called from any thread; everything else belongs to the thread that made
// the pump (the marked user-interface thread). At most one work message is queued however many
// tasks are posted, and each work message runs one task, so the window messages queued meanwhile
// are dispatched between tasks. Delayed work is served by a window timer, never sooner than
// 10 ms.
#pragma once

#include <atomic>
#include <cstdint>

#include "loopbridge/loopbridge_export.h"
#include "platform/base/message_pump.h"
#include "platform/base/run_loop.h"
#include "platform/skin/user_types.h"

namespace loopbridge {

// The window class of the pump's window.
inline constexpr char kMessagePumpClassName[] = "Chrome_MessagePumpForMFC";
// The work message; wParam is the pump.
inline constexpr skin::UINT kMsgHaveWork = skin::WM_USER + 2;
// The shortest delay of a delayed-work timer.
inline constexpr int kMinTimerDelayMs = 10;
// Problems counted by the pump: posting the work message failed (0), setting the timer (2).
inline constexpr char kProblemHistogramName[] = "Chrome.MessageLoopMFCProblem";
enum ProblemSample { kPostWorkFailed = 0, kSetTimerFailed = 2 };

class LOOPBRIDGE_EXPORT MessagePumpMFC : public base::MessagePump {
 public:
  // `clock` (null: the real clock) tells the time of delayed work; it must outlive the pump.
  explicit MessagePumpMFC(const base::TickClock* clock = nullptr);

  // Not to be used: another framework's loop replaces it. Logs a check and returns.
  void Run(Delegate* delegate) override;
  // Ends what Start began. Fatal without a Start.
  void Quit() override;
  void ScheduleWork() override;
  void ScheduleDelayedWork(const base::TimeTicks& delayed_work_time) override;
  // From now on the window's messages run `delegate`'s work; returns at once. Fatal when
  // started already. Work asked for before it (the loop's tasks posted early) is scheduled now.
  virtual void Start(Delegate* delegate);

  // For tests and diagnostics.
  skin::HWND message_hwnd() const { return message_hwnd_; }
  int32_t work_posted() const { return work_posted_.load(); }
  base::TimeTicks next_delayed_time() const { return next_delayed_time_; }

 protected:
  ~MessagePumpMFC() override;

 private:
  // Milliseconds until the next delayed work, rounded up; 0 when due, -1 when there is none.
  int GetCurrentDelay() const;
  void HandleWorkMessage();
  void HandleTimerMessage();
  void InitMessageWnd();
  static skin::LRESULT WndProcThunk(skin::HWND hwnd, skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam);

  Delegate* delegate_ = nullptr;
  base::RunLoop* run_loop_ = nullptr;
  skin::HINSTANCE instance_ = nullptr;
  base::TimeTicks next_delayed_time_;
  std::atomic<int32_t> work_posted_{0};
  skin::HWND message_hwnd_ = nullptr;
  const base::TickClock* const clock_;
};

}  // namespace loopbridge

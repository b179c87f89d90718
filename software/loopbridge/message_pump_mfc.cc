#include "loopbridge/message_pump_mfc.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>

#include "loopbridge/call_run_loop_hack.h"
#include "platform/base/histogram.h"
#include "platform/base/logging.h"
#include "platform/skin/user.h"

namespace loopbridge {
namespace {

void AddProblem(ProblemSample sample) {
  base::LinearHistogram::FactoryGet(kProblemHistogramName, 1, 3, 4, base::Histogram::kUmaTargetedHistogramFlag)
      ->Add(sample);
}

// The module that holds the window procedure: the class is registered under it.
skin::HINSTANCE ModuleOf(const void* address) {
  Dl_info info;
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

MessagePumpMFC::MessagePumpMFC(const base::TickClock* clock)
    : clock_(clock != nullptr ? clock : base::DefaultTickClock::GetInstance()) {
  InitMessageWnd();
}

MessagePumpMFC::~MessagePumpMFC() {
  if (run_loop_ != nullptr) {
    CallRunLoopAfterRun(run_loop_);
    delete run_loop_;
    run_loop_ = nullptr;
  }
  if (message_hwnd_ != nullptr) skin::DestroyWindow(message_hwnd_);
  skin::UnregisterClass(kMessagePumpClassName, instance_);
}

void MessagePumpMFC::InitMessageWnd() {
  instance_ = ModuleOf(reinterpret_cast<const void*>(&WndProcThunk));
  skin::WNDCLASSEX wc;
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &WndProcThunk;
  wc.hInstance = instance_;
  wc.lpszClassName = kMessagePumpClassName;
  // Fails harmlessly when another pump of the process registered the class already.
  skin::RegisterClassEx(&wc);
  message_hwnd_ = skin::CreateWindowEx(0, kMessagePumpClassName, nullptr, 0, 0, 0, 0, 0, skin::HWND_MESSAGE, nullptr,
                                       instance_, this);
  DEBUG_CHECK(message_hwnd_);
}

void MessagePumpMFC::Run(Delegate*) { DEBUG_CHECK_MSG(false, "MessagePumpForEmbed should no replace the Native loop"); }

void MessagePumpMFC::Start(Delegate* delegate) {
  if (delegate_ != nullptr) {
    logging::ReportFatalCheckFailure("delegate_ == NULL. Call Start more then once.", __FILE__, __LINE__);
  }
  run_loop_ = new base::RunLoop();
  if (!CallRunLoopBeforeRun(run_loop_)) {
    DEBUG_CHECK(false);
    delete run_loop_;
    run_loop_ = nullptr;
  }
  delegate_ = delegate;
  // A work or timer message handled before now only reset the flag or killed the timer, so
  // tasks posted before the start would wait for some unrelated later post.
  ScheduleWork();
  if (!next_delayed_time_.is_null()) ScheduleDelayedWork(next_delayed_time_);
}

void MessagePumpMFC::Quit() {
  if (delegate_ == nullptr) {
    logging::ReportFatalCheckFailure("delegate_ != NULL. Call Quit without call Start.", __FILE__, __LINE__);
  }
  delegate_ = nullptr;
  if (run_loop_ != nullptr) {
    CallRunLoopAfterRun(run_loop_);
    delete run_loop_;
    run_loop_ = nullptr;
  }
}

void MessagePumpMFC::ScheduleWork() {
  if (work_posted_.exchange(1) == 1) return;  // one work message at a time
  if (!skin::PostMessage(message_hwnd_, kMsgHaveWork, reinterpret_cast<skin::WPARAM>(this), 0)) {
    // The next ScheduleWork posts again.
    work_posted_.exchange(0);
    AddProblem(kPostWorkFailed);
  }
}

void MessagePumpMFC::ScheduleDelayedWork(const base::TimeTicks& delayed_work_time) {
  next_delayed_time_ = delayed_work_time;
  int delay_msec = GetCurrentDelay();
  DEBUG_CHECK(delay_msec >= 0);
  delay_msec = std::max(delay_msec, kMinTimerDelayMs);
  // Setting it again replaces a running timer.
  if (skin::SetTimer(message_hwnd_, reinterpret_cast<skin::UINT_PTR>(this), static_cast<skin::UINT>(delay_msec),
                     nullptr) == 0) {
    AddProblem(kSetTimerFailed);
  }
}

int MessagePumpMFC::GetCurrentDelay() const {
  if (next_delayed_time_.is_null()) return -1;
  const base::TimeDelta left = next_delayed_time_ - clock_->NowTicks();
  if (left <= base::TimeDelta()) return 0;
  return static_cast<int>(std::min<int64_t>(left.InMillisecondsRoundedUp(), INT_MAX));
}

void MessagePumpMFC::HandleWorkMessage() {
  if (delegate_ == nullptr) {
    // Before Start or after Quit: Start schedules the work again.
    work_posted_.exchange(0);
    return;
  }
  const bool old_have_work = work_posted_.exchange(0) == 1;
  DEBUG_CHECK(old_have_work);
  // One task a message; when there is more, a further work message lets the messages queued
  // meanwhile go first.
  if (delegate_->DoWork()) ScheduleWork();
}

void MessagePumpMFC::HandleTimerMessage() {
  skin::KillTimer(message_hwnd_, reinterpret_cast<skin::UINT_PTR>(this));
  if (delegate_ == nullptr) return;
  delegate_->DoDelayedWork(&next_delayed_time_);
  if (!next_delayed_time_.is_null()) ScheduleDelayedWork(next_delayed_time_);
}

skin::LRESULT MessagePumpMFC::WndProcThunk(skin::HWND hwnd, skin::UINT message, skin::WPARAM wparam,
                                           skin::LPARAM lparam) {
  if (message == skin::WM_NCCREATE) {
    auto* cs = reinterpret_cast<skin::CREATESTRUCT*>(lparam);
    skin::SetWindowLongPtr(hwnd, skin::GWLP_USERDATA, reinterpret_cast<skin::LONG_PTR>(cs->lpCreateParams));
  }
  // Only a message that names this window's own pump is handled: whatever else is posted to the
  // window carries no pointer to follow.
  auto* pump = reinterpret_cast<MessagePumpMFC*>(skin::GetWindowLongPtr(hwnd, skin::GWLP_USERDATA));
  if (pump != nullptr && wparam == reinterpret_cast<skin::WPARAM>(pump)) {
    if (message == skin::WM_TIMER) {
      pump->HandleTimerMessage();
    } else if (message == kMsgHaveWork) {
      pump->HandleWorkMessage();
    }
  }
  return skin::DefWindowProc(hwnd, message, wparam, lparam);
}

}  // namespace loopbridge

/*
 * Maps HWNDs to WindowObject entries in the os handle table and routes each post or send to the
 * WindowMessageQueue registered for that window. Every post and send looks the handle up first, so
 * a window that was unregistered fails with ERROR_INVALID_WINDOW_HANDLE. TaskRunnerWindowQueue
 * keeps each posted message in queued_ until its task takes it, which bounds the count and lets
 * coalescing rewrite a message in place. Posted and sent tasks both check IsWindow before calling
 * the handler, so messages for a window unregistered meanwhile are dropped.
 */
#include "platform/os/window_message.h"

#include <algorithm>

#include "platform/base/task_runner.h"
#include "platform/base/waitable_event.h"

namespace os {
namespace {

// A window's entry in the handle table.
class WindowObject : public KernelObject {
 public:
  explicit WindowObject(std::shared_ptr<WindowMessageQueue> queue) : queue_(std::move(queue)) {}
  const std::shared_ptr<WindowMessageQueue>& queue() const { return queue_; }

 private:
  const std::shared_ptr<WindowMessageQueue> queue_;
};

HANDLE AsHandle(HWND window) { return reinterpret_cast<HANDLE>(window); }

std::shared_ptr<WindowObject> LookupWindow(HWND window) {
  std::shared_ptr<WindowObject> object;
  // A handle that names some other kind of kernel object counts as no window.
  if (window != nullptr) object = std::dynamic_pointer_cast<WindowObject>(LookupHandle(AsHandle(window)));
  if (!object) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return object;
}

// What a sender and the handling task share; the sender may have given up by the time the
// task runs.
struct SendState {
  base::WaitableEvent done{true, false};
  LRESULT result = 0;
  bool handled = false;  // false when the window went before the message's turn
};

}  // namespace

WindowMessageQueue::~WindowMessageQueue() = default;

// The default ignores same_kind, so every message is queued separately.
bool WindowMessageQueue::PostCoalesced(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const SameKind&) {
  return Post(window, message, wparam, lparam);
}

HWND RegisterWindow(std::shared_ptr<WindowMessageQueue> queue) {
  if (!queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HWND>(RegisterHandle(std::make_shared<WindowObject>(std::move(queue))));
}

BOOL UnregisterWindow(HWND window) {
  // LookupWindow has already set ERROR_INVALID_WINDOW_HANDLE for a null or unknown handle.
  if (!LookupWindow(window)) return 0;
  if (!CloseHandle(AsHandle(window))) {  // another thread unregistered it meanwhile
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return 1;
}

BOOL IsWindow(HWND window) {
  if (window == nullptr) return 0;
  DWORD saved = GetLastError();  // a question, not a failure: the last error stays
  BOOL found = std::dynamic_pointer_cast<WindowObject>(LookupHandle(AsHandle(window))) != nullptr;
  SetLastError(saved);
  return found;
}

namespace {

BOOL PostThrough(HWND window, const std::function<bool(WindowMessageQueue*)>& post) {
  auto object = LookupWindow(window);
  if (!object) return 0;
  // Clearing the error first means that a refused post which set no error of its own is reported
  // as an invalid window. Only the quota error survives.
  SetLastError(0);
  if (!post(object->queue().get())) {
    if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return 1;
}

}  // namespace

BOOL PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return PostThrough(window, [&](WindowMessageQueue* queue) { return queue->Post(window, message, wparam, lparam); });
}

BOOL PostMessageCoalesced(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const SameKind& same_kind) {
  return PostThrough(window, [&](WindowMessageQueue* queue) {
    return queue->PostCoalesced(window, message, wparam, lparam, same_kind);
  });
}

LRESULT SendMessageTimeout(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT /*flags*/, UINT timeout_ms,
                           DWORD_PTR* result) {
  // The result is zeroed first, so every failure path leaves 0 in it.
  if (result != nullptr) *result = 0;
  auto object = LookupWindow(window);
  if (!object) return 0;
  LRESULT handled = 0;
  if (!object->queue()->Send(window, message, wparam, lparam, timeout_ms, &handled)) {
    // Still registered: the window did not answer in time; else its thread has gone.
    SetLastError(IsWindow(window) ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (result != nullptr) *result = static_cast<DWORD_PTR>(handled);
  return 1;
}

TaskRunnerWindowQueue::TaskRunnerWindowQueue(scoped_refptr<base::SingleThreadTaskRunner> runner, Handler handler,
                                             const base::TickClock* clock)
    : runner_(std::move(runner)), handler_(std::move(handler)), clock_(clock) {}

TaskRunnerWindowQueue::~TaskRunnerWindowQueue() = default;

bool TaskRunnerWindowQueue::Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  base::AutoLock lock(mu_);
  return PostQueued(std::make_shared<Queued>(Queued{window, message, wparam, lparam}));
}

bool TaskRunnerWindowQueue::PostCoalesced(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                          const SameKind& same_kind) {
  base::AutoLock lock(mu_);
  for (const std::shared_ptr<Queued>& queued : queued_) {
    // The first still-queued match takes the new parameters. Its task is already posted, so it
    // keeps its original place in the order and reads the new values when it runs.
    if (queued->window == window && queued->message == message && same_kind(queued->wparam)) {
      queued->wparam = wparam;
      queued->lparam = lparam;
      return true;
    }
  }
  return PostQueued(std::make_shared<Queued>(Queued{window, message, wparam, lparam}));
}

bool TaskRunnerWindowQueue::PostQueued(const std::shared_ptr<Queued>& queued) {
  // The quota counts messages whose tasks have not yet taken them. Coalesced posts do not add to
  // it.
  if (queued_.size() >= kMaxPostedMessages) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  // The captured self keeps the queue, its handler and its runner alive until the task has run.
  auto self = shared_from_this();
  const bool posted = runner_->PostTask(FROM_HERE, [self, queued] {
    Queued taken;
    {
      base::AutoLock lock(self->mu_);
      // The task removes its own entry and copies the parameters under mu_. After that, a later
      // PostCoalesced no longer finds this message and queues a new one instead of rewriting it.
      auto it = std::find(self->queued_.begin(), self->queued_.end(), queued);
      if (it != self->queued_.end()) self->queued_.erase(it);
      taken = *queued;
    }
    // The handler runs outside mu_, so it may post to this same queue.
    if (IsWindow(taken.window)) self->handler_(taken.window, taken.message, taken.wparam, taken.lparam);
  });
  // The entry is pushed only after PostTask succeeds. Because the caller still holds mu_, the task
  // cannot search queued_ before the push.
  if (posted) queued_.push_back(queued);
  return posted;
}

bool TaskRunnerWindowQueue::Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD timeout_ms,
                                 LRESULT* result) {
  // On the runner's thread, a posted task could not run while this thread waits, so the handler is
  // called directly. It runs ahead of messages already posted and without an IsWindow check.
  if (runner_->RunsTasksOnCurrentThread()) {
    LRESULT r = handler_(window, message, wparam, lparam);
    if (result != nullptr) *result = r;
    return true;
  }
  auto self = shared_from_this();
  // The state is shared, so the task can still write it after a timed-out sender has returned.
  auto state = std::make_shared<SendState>();
  bool posted = runner_->PostTask(FROM_HERE, [self, state, window, message, wparam, lparam] {
    if (IsWindow(window)) {
      state->result = self->handler_(window, message, wparam, lparam);
      state->handled = true;
    }
    state->done.Signal();
  });
  if (!posted) return false;
  if (timeout_ms == INFINITE) {
    state->done.Wait();
  } else if (!state->done.TimedWait(base::TimeDelta::FromMilliseconds(timeout_ms), clock_)) {
    return false;
  }
  // handled is false when the window was unregistered before the task ran. SendMessageTimeout then
  // uses IsWindow to choose the error.
  if (!state->handled) return false;
  if (result != nullptr) *result = state->result;
  return true;
}

}  // namespace os

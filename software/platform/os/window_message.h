// Window handles of the Win32 stand-in, and the posting and sending of messages to them.
//
// Whoever owns a window (the skin engine, the headless main window, a test) implements a
// WindowMessageQueue and registers it; RegisterWindow gives the window's HWND. Code that only
// posts to a window (key notifications, worker threads, the IPC listener) holds the HWND and
// nothing else: each post looks the handle up in the os handle table, so a window that is
// gone makes the post fail harmlessly. HWNDs come from the same numbering as other handles
// (never reused), so a stale handle never reaches another window.
//
// Every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/time.h"
#include "platform/os/handle.h"

namespace base {
class SingleThreadTaskRunner;
}

namespace os {

struct HWND__;
using HWND = HWND__*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using DWORD_PTR = uintptr_t;

constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_USER = 0x0400;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// How many posted messages a window's thread holds waiting; later posts are refused
// (ERROR_NOT_ENOUGH_QUOTA), so a flood from a peer cannot grow the queue without bound (a few
// megabytes at most). Ten times the Win32 default: bursts from the program's own threads fit.
constexpr size_t kMaxPostedMessages = 100000;

// Whether a message still queued (its wparam given) is of the same kind as a new one.
using SameKind = std::function<bool(uintptr_t queued_wparam)>;

// SendMessageTimeout flags; taken for their names only (the wait is the same for each).
constexpr UINT SMTO_NORMAL = 0x0;
constexpr UINT SMTO_BLOCK = 0x1;
constexpr UINT SMTO_ABORTIFHUNG = 0x2;

// The message side of a window, implemented by its owner. One queue may serve several
// windows (the `window` argument says which). Messages to one window are handled in the
// order they were posted or sent; a message whose window has been unregistered by the time
// its turn comes is dropped (IsWindow tells).
class WindowMessageQueue {
 public:
  virtual ~WindowMessageQueue();

  // Queues a message; any thread, never blocks. False when the window's thread takes no more
  // messages (it has ended), or, with the last error ERROR_NOT_ENOUGH_QUOTA, when it holds
  // kMaxPostedMessages already.
  virtual bool Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;

  // As Post, unless a message to `window` with the same number, of the same kind (`same_kind`
  // of its wparam), is still queued: that one then carries this one's wparam and lparam, in
  // its place. The default posts without coalescing.
  virtual bool PostCoalesced(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const SameKind& same_kind);

  // Handles a message on the window's thread and waits for it: on that thread it is handled
  // at once; elsewhere the caller waits up to `timeout_ms` (INFINITE: no limit). False on a
  // time-out (the message is still handled later, its result is lost) or when the window's
  // thread takes no more messages.
  virtual bool Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD timeout_ms, LRESULT* result) = 0;
};

// The new window's handle; null (last error ERROR_INVALID_PARAMETER) for a null queue.
HWND RegisterWindow(std::shared_ptr<WindowMessageQueue> queue);

// Ends the handle: later posts fail and messages still queued for it are dropped.
// 0 with ERROR_INVALID_WINDOW_HANDLE for a null, unknown or already unregistered handle.
BOOL UnregisterWindow(HWND window);

// Whether the handle names a registered window.
BOOL IsWindow(HWND window);

// 0 with ERROR_INVALID_WINDOW_HANDLE for a null, unknown or unregistered handle, or a window
// whose thread has ended, or with ERROR_NOT_ENOUGH_QUOTA when its queue is full; nothing is
// delivered then.
BOOL PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// As PostMessage, but a message of the same number and kind still queued for the window takes
// the new parameters instead (WindowMessageQueue::PostCoalesced): for notices where only the
// latest state counts.
BOOL PostMessageCoalesced(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const SameKind& same_kind);

// Non-zero when the window handled the message (its result in `*result`, which may be null);
// 0 with ERROR_INVALID_WINDOW_HANDLE as for PostMessage, or with ERROR_TIMEOUT when the
// window did not handle it within `timeout_ms`.
LRESULT SendMessageTimeout(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout_ms,
                           DWORD_PTR* result);

// A queue that hands each message to `handler` in a task on one thread's task runner; the
// headless main window and tests use it. Send's time-out is measured on `clock` (null: the
// real clock), so a test's fake clock can make it pass. The handler and the runner are kept
// until the last queued message has been handled or dropped.
class TaskRunnerWindowQueue : public WindowMessageQueue, public std::enable_shared_from_this<TaskRunnerWindowQueue> {
 public:
  using Handler = std::function<LRESULT(HWND window, UINT message, WPARAM wparam, LPARAM lparam)>;

  TaskRunnerWindowQueue(scoped_refptr<base::SingleThreadTaskRunner> runner, Handler handler,
                        const base::TickClock* clock = nullptr);
  ~TaskRunnerWindowQueue() override;

  bool Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool PostCoalesced(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const SameKind& same_kind) override;
  bool Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD timeout_ms, LRESULT* result) override;

 private:
  // A posted message until its task takes it; coalescing rewrites its parameters.
  struct Queued {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
  };
  bool PostQueued(const std::shared_ptr<Queued>& queued) EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const scoped_refptr<base::SingleThreadTaskRunner> runner_;
  const Handler handler_;
  const base::TickClock* const clock_;
  base::Lock mu_;
  // State below is protected by mu_.
  std::deque<std::shared_ptr<Queued>> queued_ GUARDED_BY(mu_);
};

}  // namespace os

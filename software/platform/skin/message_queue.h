// Setting up and ending a thread's message queue.
//
// A thread gets its queue the first time it needs one (a window, a message call, a timer), with
// the real clock and the null back end; a thread that wants another clock or a host back end
// sets its queue up first. The queue lives until `EndThreadMessageQueue` or the thread's end.
//
// Cross-thread sends never wait for ever on a queue that cannot answer: the sender gets 0 at
// once when the window is destroyed while it waits, when the owner's loop has taken WM_QUIT (until
// the owner asks for messages again) and when the queue has ended.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/time.h"
#include "platform/base/waitable_event.h"
#include "platform/skin/backend.h"

namespace skin {

// Sets up the calling thread's queue: timers and time-outs read `clock` (null: the real clock;
// it must outlive the queue), the loop waits in `backend` (null: a NullBackend). False when the
// thread has a queue already (it is kept).
bool InitThreadMessageQueue(const base::TickClock* clock, std::shared_ptr<Backend> backend);

// Ends the calling thread's queue: its windows are unregistered without calling their
// procedures (destroy them first), queued messages are dropped, waiting senders get 0 and later
// posts and sends fail. A later window call sets up a fresh queue.
void EndThreadMessageQueue();

// Whether the calling thread has a queue.
bool HasThreadMessageQueue();

// Waits until `event` is signalled while handling the messages other threads send to the calling
// thread's windows, so a worker that sends to this thread while it is awaited cannot deadlock.
void WaitServingSends(base::WaitableEvent* event);

// For test drivers (test_driver.h). `hook` runs on the calling thread whenever one of its loops
// (GetMessage, modal loops) finds nothing to do and would wait; when it returns true the loop
// looks again instead of waiting. Null removes it.
void SetThreadIdleHook(std::function<bool()> hook);
// When the calling thread's next timer is due; null when it has none.
base::TimeTicks NextThreadTimerDue();

}  // namespace skin

/*
 * Thin entry points that forward to the calling thread's internal::ThreadQueue. Setup and the idle
 * hook may create a queue; the other calls only look at the current queue and do nothing, or fall
 * back, when the thread has none.
 */
#include "platform/skin/message_queue.h"

#include "platform/skin/internal/thread_queue.h"

namespace skin {

bool InitThreadMessageQueue(const base::TickClock* clock, std::shared_ptr<Backend> backend) {
  return internal::ThreadQueue::Install(clock, std::move(backend));
}

void EndThreadMessageQueue() { internal::ThreadQueue::EndCurrent(); }

bool HasThreadMessageQueue() { return internal::ThreadQueue::Current() != nullptr; }

void SetThreadIdleHook(std::function<bool()> hook) {
  internal::ThreadQueue::CurrentOrCreate()->SetIdleHook(std::move(hook));
}

void WaitServingSends(base::WaitableEvent* event) {
  internal::ThreadQueue* queue = internal::ThreadQueue::Current();
  if (queue == nullptr) {
    // Without a queue there are no sends to serve, so this simply blocks.
    event->Wait();
    return;
  }
  queue->WaitServingSends(event);
}

base::TimeTicks NextThreadTimerDue() {
  internal::ThreadQueue* queue = internal::ThreadQueue::Current();
  return queue != nullptr ? queue->NextTimerDue() : base::TimeTicks();
}

}  // namespace skin

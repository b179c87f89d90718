/*
 * Checks that a window belongs to the calling thread's queue, then runs that queue's modal loop
 * for it; the loop depth is read from the same queue.
 */
#include "platform/skin/modal_loop.h"

#include "platform/skin/internal/thread_queue.h"

namespace skin {

int RunModalLoop(HWND window) {
  internal::ThreadQueue* queue = internal::ThreadQueue::Current();
  internal::WindowRecord record;
  if (queue == nullptr || window == nullptr || !queue->Snapshot(window, &record)) {
    // The error depends on whether another thread's queue owns the window.
    os::SetLastError(internal::ThreadQueue::OfWindow(window) ? ERROR_WINDOW_OF_OTHER_THREAD
                                                             : os::ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return queue->RunModal(window);
}

int ModalLoopDepth() {
  internal::ThreadQueue* queue = internal::ThreadQueue::Current();
  return queue != nullptr ? queue->modal_depth() : 0;
}

}  // namespace skin

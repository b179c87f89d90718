#include "platform/skin/input.h"

#include "platform/skin/internal/thread_queue.h"
#include "platform/skin/user.h"

namespace skin {

bool DeliverKeyboardInput(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message < WM_KEYFIRST || message > WM_KEYLAST) return false;
  internal::ThreadQueue* queue = internal::ThreadQueue::Current();
  if (queue == nullptr || queue->focus() == nullptr) return false;
  return queue->PostInput(queue->focus(), message, wparam, lparam);
}

bool DeliverMouseInput(UINT message, POINT screen, WPARAM keys) {
  if (message < WM_MOUSEFIRST || message > WM_MOUSELAST) return false;
  internal::ThreadQueue* queue = internal::ThreadQueue::CurrentOrCreate();
  queue->SetCursorPos(screen);
  HWND window = queue->WindowFromPoint(screen);
  if (window == nullptr) return false;
  POINT client = screen;
  ScreenToClient(window, &client);
  return queue->PostInput(window, message, keys, MAKELPARAM(client.x, client.y));
}

}  // namespace skin

#include "platform/skin/input.h"

#include "platform/skin/hook.h"
#include "platform/skin/internal/thread_queue.h"
#include "platform/skin/user.h"

namespace skin {

bool DeliverKeyboardInput(UINT message, WPARAM wparam, LPARAM lparam) {
  bool up;
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
    up = false;
  } else if (message == WM_KEYUP || message == WM_SYSKEYUP) {
    up = true;
  } else {
    return false;
  }
  internal::ThreadQueue* queue = internal::ThreadQueue::CurrentOrCreate();
  // Alt is tracked from what enters here, before the hooks: a hook that drops Alt does not
  // turn Alt+Esc into a plain Esc.
  const bool is_alt = wparam == VK_MENU || wparam == VK_LMENU || wparam == VK_RMENU;
  if (is_alt && !up) queue->set_alt_down(true);
  const bool alt = queue->alt_down();  // Alt's own release is a system key too
  if (is_alt && up) queue->set_alt_down(false);
  message = alt ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);

  KBDLLHOOKSTRUCT event;
  event.vkCode = static_cast<DWORD>(wparam);
  event.scanCode = static_cast<DWORD>((lparam >> 16) & 0xFF);
  event.flags = (((lparam >> 24) & 1) != 0 ? LLKHF_EXTENDED : 0) | (alt ? LLKHF_ALTDOWN : 0) | (up ? LLKHF_UP : 0);
  event.time = queue->NowMilliseconds();
  if (CallKeyboardHooks(HC_ACTION, message, reinterpret_cast<LPARAM>(&event)) != 0) return false;

  if (queue->focus() == nullptr) return false;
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

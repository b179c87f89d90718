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

namespace {

// The code point of the UTF-8 character at `text[*at]`, moving `*at` past it; -1 (one byte
// skipped) for a byte that starts no valid character.
long NextCodePoint(std::string_view text, size_t* at) {
  const auto lead = static_cast<unsigned char>(text[(*at)++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (extra < 0 || lead >= 0xF5 || *at + extra > text.size()) return -1;
  long cp = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    const auto next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (next & 0x3F);
  }
  static constexpr long kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *at += extra;
  return cp;
}

}  // namespace

bool DeliverTextInput(std::string_view utf8) {
  internal::ThreadQueue* queue = internal::ThreadQueue::CurrentOrCreate();
  const HWND focus = queue->focus();
  if (focus == nullptr || utf8.empty()) return false;
  for (size_t at = 0; at < utf8.size();) {
    const long cp = NextCodePoint(utf8, &at);
    if (cp >= 0) queue->PostInput(focus, WM_CHAR, static_cast<WPARAM>(cp), 1);
  }
  return true;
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

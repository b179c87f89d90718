/*
 * Returning 1 ends the hook chain for an event; only an Esc key-down or key-up under HC_ACTION
 * reaches CallNextHookEx.
 */
#include "tastgrip/tastgrip.h"

#include "platform/skin/hook.h"

extern "C" skin::LRESULT LLKeyboardHook(int code, skin::WPARAM wparam, skin::LPARAM lparam) {
  const auto* event = reinterpret_cast<const skin::KBDLLHOOKSTRUCT*>(lparam);
  if (code == skin::HC_ACTION && (wparam == skin::WM_KEYDOWN || wparam == skin::WM_KEYUP) && event != nullptr &&
      event->vkCode == skin::VK_ESCAPE) {
    return skin::CallNextHookEx(nullptr, code, wparam, lparam);
  }
  return 1;
}

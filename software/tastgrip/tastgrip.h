// The PC keyboard filter: a low-level keyboard hook that lets only Esc through, so a keyboard
// plugged into the appliance cannot operate it beyond what the front-panel keys allow.
//
// The front-panel application loads the library by name, takes `LLKeyboardHook` by its export
// name and installs it with SetWindowsHookEx(WH_KEYBOARD_LL, ...) for the run.
#pragma once

#include "platform/skin/user_types.h"

#define TASTGRIP_EXPORT __attribute__((visibility("default")))

extern "C" {

// Passes Esc down and up (code HC_ACTION, WM_KEYDOWN or WM_KEYUP) on to the next hook and
// returns its answer; answers 1 (drop) to everything else: other keys, system keys (Esc with
// Alt included) and other codes. Scan code, flags (injected events included) and time are not
// looked at.
TASTGRIP_EXPORT skin::LRESULT LLKeyboardHook(int code, skin::WPARAM wparam, skin::LPARAM lparam);
}

// Low-level keyboard hooks: procedures that see every keyboard event before any window does.
//
// The hooks are the process's: every key that enters through DeliverKeyboardInput (input.h),
// on whichever thread, runs them, newest first. A hook passes the event on with CallNextHookEx
// or answers non-zero to drop it. Any thread may install and remove hooks; a hook runs on the
// thread that delivers the key, with no lock held.
#pragma once

#include "platform/skin/user_types.h"

namespace skin {

// Only WH_KEYBOARD_LL, for every thread (thread id 0); `module` is not used. Null on failure:
// ERROR_INVALID_HOOK_FILTER (another kind), ERROR_INVALID_FILTER_PROC (no procedure),
// ERROR_GLOBAL_ONLY_HOOK (a thread id).
HHOOK SetWindowsHookEx(int id, HOOKPROC proc, HINSTANCE module, DWORD thread_id);
// 0 (ERROR_INVALID_HOOK_HANDLE) for a hook that is not installed.
BOOL UnhookWindowsHookEx(HHOOK hook);
// Inside a hook: hands the event to the next hook and returns its answer, 0 past the last one
// (the event goes on to the windows). The hook handle is not needed. 0 outside a hook.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam);
// Runs the hooks from the newest: the answer of the chain, 0 when none is installed. The
// keyboard entry calls it with HC_ACTION, a key message and a KBDLLHOOKSTRUCT.
LRESULT CallKeyboardHooks(int code, WPARAM wparam, LPARAM lparam);

}  // namespace skin

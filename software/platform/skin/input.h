// Where input enters the windows: the back end calls these on the thread whose windows take it.
//
// Input is queued like a posted message but is checked when it is retrieved: it is dropped
// unless its window is visible and enabled (its parents too) and, while a modal loop runs, lies
// inside the innermost modal window. Posted and sent messages are never checked this way.
#pragma once

#include <string_view>

#include "platform/skin/user_types.h"

namespace skin {

// The one way keyboard events reach windows. A key down or up (WM_KEYDOWN/WM_KEYUP; the system
// forms are taken alike) with the virtual key in `wparam` and the scan code and extended bit of
// a key message in `lparam` first runs the low-level keyboard hooks (hook.h); unless one drops
// it, it is queued for the calling thread's focus window as WM_KEYDOWN/WM_KEYUP, or as
// WM_SYSKEYDOWN/WM_SYSKEYUP while Alt is held (Alt's own down and up included). False when a
// hook dropped it (the back end then drops the text input the key would give too), when nothing
// has the focus, or for any other message.
bool DeliverKeyboardInput(UINT message, WPARAM wparam, LPARAM lparam);

// Typed text (UTF-8, as the host's text input gives it) is queued for the calling thread's
// focus window as one WM_CHAR per code point (wParam). A byte that starts no valid UTF-8
// character is skipped. False when nothing has the focus or the text is empty.
bool DeliverTextInput(std::string_view utf8);

// A mouse message at a screen point goes to the top visible window of the calling thread under
// it, in that window's client coordinates (lParam), with the button state `keys` (MK_LBUTTON...)
// in wParam; the pointer moves there. False when no window lies under the point or the message
// is no mouse message.
bool DeliverMouseInput(UINT message, POINT screen, WPARAM keys);

}  // namespace skin

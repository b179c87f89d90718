// Where input enters the windows: the back end calls these on the thread whose windows take it.
//
// Input is queued like a posted message but is checked when it is retrieved: it is dropped
// unless its window is visible and enabled (its parents too) and, while a modal loop runs, lies
// inside the innermost modal window. Posted and sent messages are never checked this way.
#pragma once

#include "platform/skin/user_types.h"

namespace skin {

// The one way keyboard events reach windows: WM_KEYDOWN/WM_KEYUP (or WM_SYSKEYDOWN/UP) with the
// virtual key in `wparam` is queued for the calling thread's focus window. False when nothing
// has the focus or the message is no keyboard message. Whatever must see a key before any window
// does (a keyboard hook) belongs at the start of this function.
bool DeliverKeyboardInput(UINT message, WPARAM wparam, LPARAM lparam);

// A mouse message at a screen point goes to the top visible window of the calling thread under
// it, in that window's client coordinates (lParam), with the button state `keys` (MK_LBUTTON...)
// in wParam; the pointer moves there. False when no window lies under the point or the message
// is no mouse message.
bool DeliverMouseInput(UINT message, POINT screen, WPARAM keys);

}  // namespace skin

// The nested loop of a modal window.
#pragma once

#include "platform/skin/user_types.h"

namespace skin {

// Runs a loop on the window's thread until `window` is destroyed and returns the wParam of the
// last WM_CLOSE it was given (posted or sent; 0 when none). Meanwhile input reaches only this
// window and the windows inside it, posted messages still reach every window of the thread, and
// messages sent from other threads are handled. The window takes the focus for the loop and the
// previous focus (where it was before the window was shown) comes back after it, wherever the
// window's end handed it, unless that window can no longer hold it (gone, hidden or disabled). A WM_QUIT ends the loop
// and is posted again, so the loops around it end too. 0 at once (ERROR_INVALID_WINDOW_HANDLE, or
// ERROR_WINDOW_OF_OTHER_THREAD) for a window that is not the calling thread's.
int RunModalLoop(HWND window);

// How many modal loops run on the calling thread.
int ModalLoopDepth();

}  // namespace skin

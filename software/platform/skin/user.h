// Windows, their classes and messages, timers and painting: the Win32 window calls the skin
// engine and the windows of this system make.
//
// Every window belongs to the thread that created it, and that thread's message queue (see
// message_queue.h) holds its posted messages, timers and paint state. Windows are registered
// with the posting seam (os/window_message.h), so PostMessage and SendMessageTimeout reach them
// by handle from any thread; a destroyed window's handle is unregistered at once and what was
// still queued for it is dropped.
//
// Threads: calls that create, destroy, dispatch, retrieve messages, set timers or change window
// state (show, move, enable, focus) must be made on the window's own thread (elsewhere they fail
// with ERROR_WINDOW_OF_OTHER_THREAD); PostMessage, SendMessage, InvalidateRect and the getters
// (IsWindowVisible, GetWindowRect, GetParent, ...) may be called from any thread.
//
// Windows have no frame: the client area is the whole window. Child windows (WS_CHILD) are
// placed in their parent's client coordinates, all others on the screen.
#pragma once

#include "platform/skin/user_types.h"

namespace skin {

using os::IsWindow;
using os::PostMessage;
using os::SendMessageTimeout;

// Classes (process-wide; names compared without case).
ATOM RegisterClassEx(const WNDCLASSEX* wc);
// Fails (ERROR_CLASS_HAS_WINDOWS) while a window of the class exists.
BOOL UnregisterClass(const char* class_name, HINSTANCE instance);

// Sends WM_NCCREATE and WM_CREATE (lParam: the CREATESTRUCT, `param` in lpCreateParams), then
// WM_SIZE and WM_MOVE; WS_VISIBLE shows the window. A parent of HWND_MESSAGE makes a
// message-only window. Null when the class is unknown, the parent is no window, or WM_NCCREATE
// answered 0 or WM_CREATE -1.
HWND CreateWindowEx(DWORD ex_style, const char* class_name, const char* window_name, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Destroys the windows it owns or parents first, then sends WM_DESTROY and WM_NCDESTROY; its
// timers end, the focus leaves it, waiting senders get 0 and its queued messages are dropped.
BOOL DestroyWindow(HWND window);
// WM_CLOSE destroys the window; WM_SYSCOMMAND minimises, maximises, restores or closes it;
// WM_PAINT validates it; WM_NCCREATE answers 1; anything else 0.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// GWLP_USERDATA or GWLP_WNDPROC.
LONG_PTR GetWindowLongPtr(HWND window, int index);
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
// The first window of the calling thread (shown or hidden; not message-only, not a child) whose
// class (without case) and title match; a null argument matches any.
HWND FindWindow(const char* class_name, const char* window_name);

// Messages. Retrieval order: messages sent from other threads are handled first (inside
// GetMessage/PeekMessage, never returned), then posted messages and input in arrival order,
// then WM_QUIT, then WM_PAINT for an invalid visible window, then WM_TIMER of the timer due
// first; but a timer that came due before the oldest waiting posted message was posted goes
// ahead of it, so a stream of posts never starves the timers. The filters take a window (null:
// all) and a message range (0, 0: all).
BOOL GetMessage(MSG* msg, HWND window, UINT first, UINT last);
BOOL PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
// Calls the window's procedure; a WM_TIMER carrying a live timer's procedure calls that instead.
LRESULT DispatchMessage(const MSG* msg);
// Blocks until a message can be retrieved.
BOOL WaitMessage();
void PostQuitMessage(int exit_code);
// The kinds of message (QS_*, masked by `flags`) waiting in the calling thread's queue, in both
// the high and the low word. QS_SENDMESSAGE: another thread's send waits to be handled.
DWORD GetQueueStatus(UINT flags);
// On the window's thread the procedure is called at once; from another thread the caller waits
// until the owner handles it (0 when the window is or becomes destroyed, or the owner's loop has
// ended; see message_queue.h).
LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Timers (window's thread). The same window and id replace a running timer and restart it;
// periods are clamped to 10 ms .. 0x7FFFFFFF ms. On expiry WM_TIMER (wParam the id, lParam the
// procedure) is queued; dispatching it calls `proc` when given, else the window procedure.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// Painting: an invalid visible window gets WM_PAINT when nothing else is queued; UpdateWindow
// sends it at once. The procedure ends it with ValidateRect (DefWindowProc does).
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);

// Window state. Showing a top-level window with SW_SHOW, SW_SHOWNORMAL, SW_MAXIMIZE or SW_RESTORE
// gives it the focus (unless the focus is inside it already); hiding, minimising or destroying
// the window that holds the focus hands it to the nearest shown, enabled window that owns it.
BOOL ShowWindow(HWND window, int command);  // the previous visibility
BOOL IsWindowVisible(HWND window);
BOOL IsZoomed(HWND window);
BOOL IsIconic(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
HWND GetParent(HWND window);
// The focus is the calling thread's; keyboard input goes to it.
HWND SetFocus(HWND window);
HWND GetFocus();
// Non-zero when the window was disabled before. A disabled window takes no input and loses
// the focus.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

// The pointer: a display count per thread (shown while 0 or more) and a screen position.
int ShowCursor(BOOL show);
BOOL SetCursorPos(int x, int y);
BOOL GetCursorPos(POINT* point);
// SM_CXSCREEN and SM_CYSCREEN from the calling thread's back end (800x480 without one).
int GetSystemMetrics(int index);
// The calling thread's back end's pixels per inch (96 without one).
int GetScreenPixelsPerInch();

}  // namespace skin

// Window objects over skin windows: one C++ object per window, its messages handed to virtual
// handlers.
//
// A `CWnd` is made first and then creates its window (`Create`, `CreateEx`); the window's
// messages go to `WindowProc`, which calls the handler of each message it knows and the
// default procedure for the rest. The object outlives its window unless `PostNcDestroy`
// deletes it. Windows of the framework's default class draw nothing of their own.
//
// Threads: as the skin windows (skin/user.h): creating, destroying, moving, showing, timers and
// focus on the window's own thread; `Invalidate`, `InvalidateRect`, `PostMessage`,
// `SendMessage` and the getters from any thread. An object destroyed on another thread than
// its window's leaves the window to the default procedure (it cannot destroy it from there).
#pragma once

#include <string>

#include "platform/skin/user.h"
#include "platform/toolkit/cmd_target.h"
#include "platform/toolkit/gdi_types.h"

namespace toolkit {

using skin::CREATESTRUCT;

// The framework's default window class: no background, no drawing of its own.
constexpr char kDefaultWindowClass[] = "ToolkitWnd";

// Registers a class whose windows the framework's objects can create (as the default class);
// true when it exists afterwards.
bool RegisterWindowClass(const char* class_name);

class CWnd : public CCmdTarget {
 public:
  CWnd();
  virtual ~CWnd();

  HWND GetSafeHwnd() const { return m_hWnd; }
  // The object that created `window`, or null (a window made without this framework).
  static CWnd* FromHandle(HWND window);

  // A window of `class_name` (null: the default class; else one registered with
  // `RegisterWindowClass`), placed at `rect` (for a child, in the
  // parent's client area). A child (WS_CHILD) needs a parent and takes `id` as its control id.
  // False when the object has a window already or the window cannot be made.
  BOOL Create(const char* class_name, const char* window_name, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  BOOL CreateEx(DWORD ex_style, const char* class_name, const char* window_name, DWORD style, const RECT& rect,
                HWND parent, UINT id);
  virtual BOOL DestroyWindow();

  BOOL ShowWindow(int command);
  BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = 1);
  BOOL MoveWindow(const RECT& rect, BOOL repaint = 1);
  void GetClientRect(RECT* rect) const;
  void GetWindowRect(RECT* rect) const;
  BOOL IsWindowVisible() const;
  BOOL EnableWindow(BOOL enable);
  BOOL IsWindowEnabled() const;
  HWND GetParentHwnd() const;
  CWnd* GetParent() const { return FromHandle(GetParentHwnd()); }
  UINT GetDlgCtrlID() const { return id_; }
  void SetWindowText(const std::string& text) { text_ = text; }
  const std::string& GetWindowText() const { return text_; }

  // Any thread: marks the whole client area (or `rect`) for the next WM_PAINT on the window's
  // thread.
  void Invalidate(BOOL erase = 1);
  void InvalidateRect(const RECT* rect, BOOL erase = 1);
  BOOL UpdateWindow();

  UINT_PTR SetTimer(UINT_PTR id, UINT elapse_ms, skin::TIMERPROC proc = nullptr);
  BOOL KillTimer(UINT_PTR id);
  // The previous focus.
  HWND SetFocus();
  static HWND GetFocus();

  LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

  HWND m_hWnd = nullptr;

 protected:
  // Calls the handlers below; anything else goes to `DefWindowProc`.
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  // The default procedure for the message being handled.
  LRESULT Default();

  // -1 stops the creation.
  virtual int OnCreate(CREATESTRUCT* cs);
  // Without an override the window is only validated.
  virtual void OnPaint();
  virtual void OnSize(UINT type, int cx, int cy);
  virtual void OnTimer(UINT_PTR id);
  virtual void OnDestroy();
  virtual void OnSetFocus(HWND old_focus);
  virtual void OnKillFocus(HWND new_focus);
  // True when handled; false passes the message to the default procedure.
  virtual BOOL OnCommand(WPARAM wparam, LPARAM lparam);
  virtual BOOL OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result);
  // After the window's last message; an object that owns itself deletes itself here.
  virtual void PostNcDestroy();

 private:
  friend bool RegisterWindowClass(const char* class_name);
  struct Current {
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
  };
  static LRESULT StaticProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Dispatch(UINT message, WPARAM wparam, LPARAM lparam);

  UINT id_ = 0;
  std::string text_;
  Current current_;
};

// The module-state switch of shared libraries that carry their own framework state: there is
// one framework state per process here, so it does nothing.
struct AFX_MODULE_STATE;
inline AFX_MODULE_STATE* AfxGetStaticModuleState() { return nullptr; }
#define AFX_MANAGE_STATE(state) (void)(state)

}  // namespace toolkit

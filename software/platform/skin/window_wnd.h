// A window object: a C++ object bound to one window of the calling thread.
//
// The object must outlive its window, or delete itself in `OnFinalMessage` (called last, once
// the window is gone, also when creation failed). Window class names are given per class by
// `GetWindowClassName` and registered on first use.
#pragma once

#include <string>

#include "platform/skin/user_types.h"

namespace skin {

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return hwnd_; }
  operator HWND() const { return hwnd_; }

  // Null when the class cannot be registered or the window refuses to be created.
  HWND Create(HWND parent, const char* name, DWORD style, DWORD ex_style, const RECT& rect);
  HWND Create(HWND parent, const char* name, DWORD style, DWORD ex_style, int x = 0, int y = 0, int cx = 0, int cy = 0);

  // Shows the window and runs its modal loop; the value given to `Close` (0 when none).
  UINT ShowModal();
  // Posts WM_CLOSE with `result`.
  void Close(UINT result = 1);
  void ShowWindow(bool show = true, bool take_focus = true);
  // Centres the window over its parent (or the screen), kept on the screen.
  void CenterWindow();
  void MoveWindow(int x, int y, int cx, int cy, bool repaint = true);

  // Sends or posts to the window.
  LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  bool PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

  // Also the name the window class is registered under.
  virtual std::string GetWindowClassName() const = 0;
  virtual LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  virtual void OnFinalMessage(HWND window);

  HWND hwnd_ = nullptr;

 private:
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool RegisterWindowClass();
};

}  // namespace skin

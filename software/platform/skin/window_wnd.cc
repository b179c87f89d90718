/*
 * Binds C++ objects to windows. Create registers the class once and passes `this` as the creation
 * parameter. The static WindowProc stores that pointer in GWLP_USERDATA at WM_NCCREATE and
 * forwards each message to the virtual HandleMessage until WM_NCDESTROY unbinds it and calls
 * OnFinalMessage. The show, move and close wrappers do nothing while the object holds no window.
 */
#include "platform/skin/window_wnd.h"

#include <algorithm>
#include <set>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/skin/modal_loop.h"
#include "platform/skin/user.h"

namespace skin {

CWindowWnd::CWindowWnd() = default;
CWindowWnd::~CWindowWnd() = default;

bool CWindowWnd::RegisterWindowClass() {
  // Registered once per name for the life of the process.
  static base::Lock* mu = new base::Lock;
  static std::set<std::string>* names_registered = new std::set<std::string>;
  base::AutoLock lock(*mu);
  std::set<std::string>& names = *names_registered;
  const std::string name = GetWindowClassName();
  if (name.empty()) return false;
  if (names.count(name) != 0) return true;
  WNDCLASSEX wc;
  wc.cbSize = sizeof(wc);
  // Every other field keeps its zero default; only the procedure and the name are set.
  wc.lpfnWndProc = &CWindowWnd::WindowProc;
  wc.lpszClassName = name.c_str();
  // ERROR_CLASS_ALREADY_EXISTS counts as success, and the name is recorded, so it is not
  // registered again.
  if (RegisterClassEx(&wc) == 0 && os::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    LOG(ERROR) << "window class " << name << " cannot be registered";
    return false;
  }
  names.insert(name);
  return true;
}

HWND CWindowWnd::Create(HWND parent, const char* name, DWORD style, DWORD ex_style, const RECT& rect) {
  // For example, {10, 20, 110, 70} becomes x 10, y 20, cx 100, cy 50.
  return Create(parent, name, style, ex_style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

HWND CWindowWnd::Create(HWND parent, const char* name, DWORD style, DWORD ex_style, int x, int y, int cx, int cy) {
  // One window per object: Create on an object still bound to a window returns null. hwnd_ is set
  // inside WM_NCCREATE, not from the return value.
  if (hwnd_ != nullptr || !RegisterWindowClass()) return nullptr;
  const std::string class_name = GetWindowClassName();
  // `this` travels in lpCreateParams for WindowProc to pick up at WM_NCCREATE; a null name becomes
  // an empty title.
  return CreateWindowEx(ex_style, class_name.c_str(), name != nullptr ? name : "", style, x, y, cx, cy, parent, nullptr,
                        nullptr, this);
}

UINT CWindowWnd::ShowModal() {
  if (hwnd_ == nullptr) return 0;
  // Shown with SW_SHOWNORMAL, so a top-level window takes the focus before the loop starts.
  ShowWindow(true, true);
  return static_cast<UINT>(RunModalLoop(hwnd_));
}

void CWindowWnd::Close(UINT result) {
  // Posted rather than sent, so the close is handled on the window's own thread by its loop;
  // wParam carries `result`.
  if (hwnd_ != nullptr) skin::PostMessage(hwnd_, WM_CLOSE, result, 0);
}

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
  if (hwnd_ != nullptr) skin::ShowWindow(hwnd_, show ? (take_focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void CWindowWnd::CenterWindow() {
  if (hwnd_ == nullptr) return;
  RECT own;
  GetWindowRect(hwnd_, &own);
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT area = screen;
  HWND parent = GetParent(hwnd_);
  // A hidden parent, or none, centres the window on the screen instead.
  if (parent != nullptr && IsWindowVisible(parent)) GetWindowRect(parent, &area);
  // For example, on an 800x480 screen a 200x100 window goes to x = (0 + 800 - 200) / 2 = 300, y =
  // (0 + 480 - 100) / 2 = 190.
  int x = (area.left + area.right - width) / 2;
  int y = (area.top + area.bottom - height) / 2;
  // Clamped so the window does not run past the right or bottom edge; when it is wider than the
  // screen, max wins and x becomes 0.
  x = std::max<int>(screen.left, std::min<int>(x, screen.right - width));
  y = std::max<int>(screen.top, std::min<int>(y, screen.bottom - height));
  skin::MoveWindow(hwnd_, x, y, width, height, 0);
}

void CWindowWnd::MoveWindow(int x, int y, int cx, int cy, bool repaint) {
  if (hwnd_ != nullptr) skin::MoveWindow(hwnd_, x, y, cx, cy, repaint ? 1 : 0);
}

LRESULT CWindowWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return skin::SendMessage(hwnd_, message, wparam, lparam);
}

bool CWindowWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return skin::PostMessage(hwnd_, message, wparam, lparam) != 0;
}

LRESULT CWindowWnd::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProc(hwnd_, message, wparam, lparam);
}

void CWindowWnd::OnFinalMessage(HWND /*window*/) {}

LRESULT CWindowWnd::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  CWindowWnd* self = nullptr;
  // The pointer is stored before HandleMessage runs, so the object sees WM_NCCREATE itself;
  // messages arriving before it go to DefWindowProc.
  if (message == WM_NCCREATE) {
    self = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCT*>(lparam)->lpCreateParams);
    self->hwnd_ = window;
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtr(window, GWLP_USERDATA));
  }
  if (self == nullptr) return DefWindowProc(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    LRESULT result = self->HandleMessage(message, wparam, lparam);
    // Unbound before OnFinalMessage, so the object may delete itself there; the result was saved
    // first because `self` may no longer exist.
    SetWindowLongPtr(window, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->OnFinalMessage(window);  // may delete the object
    return result;
  }
  return self->HandleMessage(message, wparam, lparam);
}

}  // namespace skin

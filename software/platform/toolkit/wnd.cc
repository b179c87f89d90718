/*
 * Binds each skin window to the CWnd that created it through one process-wide map under
 * `g_map_mu`, and routes every message of a window whose class uses `StaticProc` to that object's
 * virtual handlers. `CreateEx` puts the object in a thread-local slot before calling
 * `CreateWindowEx`, so the new window's first message binds it. `Dispatch` saves the message for
 * `Default`; on WM_NCDESTROY it unbinds the object, clears its handle and calls `PostNcDestroy`
 * last. The destructor unbinds and destroys a window still attached. Most other members pass the
 * object's handle to the skin call of the same name.
 */
#include "platform/toolkit/wnd.h"

#include <map>
#include <mutex>

#include "platform/base/lock.h"
#include "platform/os/handle.h"

namespace toolkit {
namespace {

// Which object each window of the framework belongs to; the one binding every message looks
// up, so an object gone from another thread is simply no longer found.
base::Lock g_map_mu;
// Made on first use and never deleted, so no static destructor ever runs on it; every caller holds
// `g_map_mu` while using it.
std::map<HWND, CWnd*>& Map() EXCLUSIVE_LOCKS_REQUIRED(g_map_mu) {
  static auto* map = new std::map<HWND, CWnd*>;
  return *map;
}

// Overwrites whatever object was bound to the same handle before.
void Bind(HWND window, CWnd* object) {
  base::AutoLock lock(g_map_mu);
  Map()[window] = object;
}

// Erases only while the handle is still bound to `object`, so a late unbind leaves alone another
// object bound to that handle since.
void Unbind(HWND window, CWnd* object) {
  base::AutoLock lock(g_map_mu);
  auto it = Map().find(window);
  if (it != Map().end() && it->second == object) Map().erase(it);
}

// The object being created on this thread: it gets the window's first messages.
thread_local CWnd* t_creating = nullptr;

}  // namespace

bool RegisterWindowClass(const char* class_name) {
  skin::WNDCLASSEX wc;
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &CWnd::StaticProc;
  wc.lpszClassName = class_name;
  return skin::RegisterClassEx(&wc) != 0 || os::GetLastError() == skin::ERROR_CLASS_ALREADY_EXISTS;
}

CWnd::CWnd() = default;

// Unbinding before the destroy means the window's last messages find no object in `StaticProc` and
// go to the default procedure, not to handlers of an object being destroyed.
CWnd::~CWnd() {
  if (m_hWnd == nullptr) return;
  HWND window = m_hWnd;
  Unbind(window, this);
  // On the window's own thread the window goes with its object; elsewhere it is left to the
  // default procedure.
  m_hWnd = nullptr;
  skin::DestroyWindow(window);
}

// A null handle gives null without taking the lock.
CWnd* CWnd::FromHandle(HWND window) {
  if (window == nullptr) return nullptr;
  base::AutoLock lock(g_map_mu);
  auto it = Map().find(window);
  return it == Map().end() ? nullptr : it->second;
}

// A window not yet bound takes the object waiting in `t_creating`: its first message during
// `CreateWindowEx` on this thread sets `m_hWnd` and binds it. Clearing the slot keeps later
// unbound windows from claiming the same object; a window with neither an object nor a waiting one
// gets the default procedure.
LRESULT CWnd::StaticProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  CWnd* object = FromHandle(window);
  if (object == nullptr && t_creating != nullptr) {
    object = t_creating;
    t_creating = nullptr;
    object->m_hWnd = window;
    Bind(window, object);
  }
  if (object == nullptr) return skin::DefWindowProc(window, message, wparam, lparam);
  return object->Dispatch(message, wparam, lparam);
}

// Saving and restoring `current_` keeps `Default` on this message even when a handler's own
// `SendMessage` dispatches another message to the same object in between.
LRESULT CWnd::Dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
  const Current saved = current_;
  current_ = {message, wparam, lparam};
  LRESULT result = WindowProc(message, wparam, lparam);
  current_ = saved;
  if (message == skin::WM_NCDESTROY) {
    Unbind(m_hWnd, this);
    m_hWnd = nullptr;
    // Unbinding and clearing the handle come first because nothing of `this` may be touched once
    // `PostNcDestroy` returns.
    PostNcDestroy();  // may delete this
  }
  return result;
}

BOOL CWnd::Create(const char* class_name, const char* window_name, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id) {
  // A null parent makes a top-level window; otherwise the parent object's current handle is
  // passed.
  return CreateEx(0, class_name, window_name, style, rect, parent != nullptr ? parent->m_hWnd : nullptr, id);
}

BOOL CWnd::CreateEx(DWORD ex_style, const char* class_name, const char* window_name, DWORD style, const RECT& rect,
                    HWND parent, UINT id) {
  // One window per object: a second call fails until the first window is gone and `m_hWnd` has
  // been cleared.
  if (m_hWnd != nullptr) return 0;
  static std::once_flag registered;
  // The default class is registered once per process, whichever thread creates first; the
  // registration result is not checked here.
  std::call_once(registered, [] { RegisterWindowClass(kDefaultWindowClass); });
  id_ = id;
  text_ = window_name != nullptr ? window_name : "";
  // The outer value is kept so a window created from inside another window's creation handlers
  // does not lose the slot of the outer one.
  CWnd* const outer = t_creating;
  t_creating = this;
  // The rect becomes position and size, e.g. CRect(150, 20, 260, 60) gives x 150, y 20, width 110,
  // height 40; the object also goes as the creation parameter.
  HWND window = skin::CreateWindowEx(ex_style, class_name != nullptr ? class_name : kDefaultWindowClass, window_name,
                                     style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                                     nullptr, nullptr, this);
  t_creating = outer;
  // On failure the control id goes back to 0.
  if (window == nullptr) {
    id_ = 0;
    return 0;
  }
  return 1;
}

BOOL CWnd::DestroyWindow() {
  // Without a window this returns 0. Otherwise `m_hWnd` is cleared later, by `Dispatch` on
  // WM_NCDESTROY, not here.
  if (m_hWnd == nullptr) return 0;
  return skin::DestroyWindow(m_hWnd);
}

BOOL CWnd::ShowWindow(int command) { return skin::ShowWindow(m_hWnd, command); }
BOOL CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  return skin::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
BOOL CWnd::MoveWindow(const RECT& rect, BOOL repaint) {
  return MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
}
void CWnd::GetClientRect(RECT* rect) const {
  // When the skin call fails, e.g. with no window, the caller gets an empty rect instead of
  // whatever was in it.
  if (!skin::GetClientRect(m_hWnd, rect)) *rect = RECT{};
}
void CWnd::GetWindowRect(RECT* rect) const {
  if (!skin::GetWindowRect(m_hWnd, rect)) *rect = RECT{};
}
BOOL CWnd::IsWindowVisible() const { return skin::IsWindowVisible(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL enable) { return skin::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return skin::IsWindowEnabled(m_hWnd); }
HWND CWnd::GetParentHwnd() const { return skin::GetParent(m_hWnd); }

void CWnd::Invalidate(BOOL erase) { skin::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(const RECT* rect, BOOL erase) { skin::InvalidateRect(m_hWnd, rect, erase); }
BOOL CWnd::UpdateWindow() { return skin::UpdateWindow(m_hWnd); }

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse_ms, skin::TIMERPROC proc) {
  return skin::SetTimer(m_hWnd, id, elapse_ms, proc);
}
BOOL CWnd::KillTimer(UINT_PTR id) { return skin::KillTimer(m_hWnd, id); }
HWND CWnd::SetFocus() { return skin::SetFocus(m_hWnd); }
HWND CWnd::GetFocus() { return skin::GetFocus(); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return skin::SendMessage(m_hWnd, message, wparam, lparam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return skin::PostMessage(m_hWnd, message, wparam, lparam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case skin::WM_CREATE:
      // Only -1 from `OnCreate` is passed on, to stop the creation; any other value becomes 0.
      return OnCreate(reinterpret_cast<CREATESTRUCT*>(lparam)) == -1 ? -1 : 0;
    case skin::WM_PAINT:
      OnPaint();
      return 0;
    case skin::WM_SIZE:
      // Width is the low 16 bits of lparam and height the next 16, e.g. 0x0028006E gives 110x40.
      OnSize(static_cast<UINT>(wparam), static_cast<int>(lparam & 0xFFFF), static_cast<int>((lparam >> 16) & 0xFFFF));
      return 0;
    case skin::WM_TIMER:
      OnTimer(wparam);
      return 0;
    case skin::WM_DESTROY:
      OnDestroy();
      return 0;
    case skin::WM_SETFOCUS:
      OnSetFocus(reinterpret_cast<HWND>(wparam));
      return 0;
    case skin::WM_KILLFOCUS:
      OnKillFocus(reinterpret_cast<HWND>(wparam));
      return 0;
    case skin::WM_COMMAND:
      return OnCommand(wparam, lparam) ? 0 : DefWindowProc(message, wparam, lparam);
    case skin::WM_NOTIFY: {
      LRESULT result = 0;
      // `result` starts at 0 and is returned only when `OnNotify` reports the message handled.
      return OnNotify(wparam, lparam, &result) ? result : DefWindowProc(message, wparam, lparam);
    }
    default:
      return DefWindowProc(message, wparam, lparam);
  }
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  return skin::DefWindowProc(m_hWnd, message, wparam, lparam);
}

// Uses the message saved by `Dispatch`; outside any dispatch, the zero message of a fresh
// `Current` is passed.
LRESULT CWnd::Default() { return DefWindowProc(current_.message, current_.wparam, current_.lparam); }

// The base handlers forward the message being handled to the default procedure.
int CWnd::OnCreate(CREATESTRUCT*) { return static_cast<int>(Default()); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnSetFocus(HWND) { Default(); }
void CWnd::OnKillFocus(HWND) { Default(); }
// False, so `WindowProc` sends WM_COMMAND on to the default procedure.
BOOL CWnd::OnCommand(WPARAM, LPARAM) { return 0; }
BOOL CWnd::OnNotify(WPARAM, LPARAM, LRESULT*) { return 0; }
void CWnd::PostNcDestroy() {}

}  // namespace toolkit

/*
 * Handlers default to leaving a message unhandled, except OnSysCommand, which runs the default
 * procedure. HandleMessage tries its switch first, then offers messages from WM_USER up to
 * HandleCustomMessage, then the paint manager, and last CWindowWnd::HandleMessage. OnCreate builds
 * the control tree on WM_CREATE, and its -1 makes creation fail.
 */
#include "platform/skin/window_impl_base.h"

#include "platform/base/logging.h"
#include "platform/skin/user.h"

namespace skin {

WindowImplBase::WindowImplBase() = default;
WindowImplBase::~WindowImplBase() = default;

void WindowImplBase::Notify(TNotifyUI& /*msg*/) {}

CControlUI* WindowImplBase::CreateControl(const std::string& /*name*/) { return nullptr; }

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
  handled = true;
  return DefWindowProc(hwnd_, message, wparam, lparam);
}

LRESULT WindowImplBase::OnMouseHover(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

bool WindowImplBase::ResponseDefaultKeyEvent(WPARAM /*wparam*/) { return false; }

LRESULT WindowImplBase::OnCreate() {
  if (GetResourceType() != UILIB_FILE) {
    LOG(ERROR) << "window " << GetWindowClassName() << ": skins are read from files only";
    return -1;
  }
  // The paint manager is bound to the handle and given the skin folder before the builder reads
  // GetSkinFile, so the file is looked up in that folder.
  m_PaintManager.Init(hwnd_);
  m_PaintManager.SetSkinFolder(GetSkinFolder());
  CDialogBuilder builder;
  CControlUI* root = builder.Create(GetSkinFile(), this, &m_PaintManager);
  if (root == nullptr) {
    LOG(ERROR) << "window " << GetWindowClassName() << ": skin " << GetSkinFile() << " cannot be built";
    return -1;
  }
  m_PaintManager.AttachDialog(root);
  m_PaintManager.AddNotifier(this);
  RECT rect;
  GetWindowRect(hwnd_, &rect);
  const SIZE skin_size = m_PaintManager.GetInitSize();
  // Only a window created with no size, as Create's default cx = cy = 0 gives, takes the skin's
  // initial size, and its position stays; for example, a 0x0 window at (100, 50) with a 400x300
  // skin becomes (100, 50, 400, 300). A size given at creation wins.
  if (rect.right == rect.left && rect.bottom == rect.top && skin_size.cx > 0 && skin_size.cy > 0) {
    skin::MoveWindow(hwnd_, rect.left, rect.top, skin_size.cx, skin_size.cy, 0);
  }
  // Layout runs after the possible resize and before InitWindow, so InitWindow sees the controls
  // placed at the final size.
  m_PaintManager.UpdateLayout();
  InitWindow();
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  bool handled = true;
  switch (message) {
    case WM_CREATE:
      // Returned directly, so WM_CREATE never reaches the paint manager or the default procedure;
      // -1 makes CreateWindowEx return null.
      return OnCreate();
    case WM_CLOSE:
      result = OnClose(message, wparam, lparam, handled);
      break;
    case WM_DESTROY:
      // OnDestroy runs while the paint manager is still bound to the handle.
      result = OnDestroy(message, wparam, lparam, handled);
      // The controls outlive the window until the object goes; they must not reach its handle.
      m_PaintManager.RemoveNotifier(this);
      m_PaintManager.Init(nullptr);
      break;
    case WM_KEYDOWN:
      result = OnKeyDown(message, wparam, lparam, handled);
      // ResponseDefaultKeyEvent is asked only when OnKeyDown left the key unhandled; answering
      // true turns the result into 0.
      if (!handled && ResponseDefaultKeyEvent(wparam)) {
        handled = true;
        result = 0;
      }
      break;
    case WM_SYSCOMMAND:
      result = OnSysCommand(message, wparam, lparam, handled);
      break;
    case WM_MOUSEHOVER:
      result = OnMouseHover(message, wparam, lparam, handled);
      break;
    case WM_MOUSEMOVE:
      result = OnMouseMove(message, wparam, lparam, handled);
      break;
    default:
      handled = false;
      break;
  }
  // A message its handler left unhandled falls through, so a WM_CLOSE that no override takes
  // reaches DefWindowProc, which destroys the window, unless the paint manager takes it first.
  if (handled) return result;
  if (message >= WM_USER) {
    // Reset to true so an override that never touches `handled` counts as having handled the
    // message; messages below WM_USER never get here.
    handled = true;
    result = HandleCustomMessage(message, wparam, lparam, handled);
    if (handled) return result;
  }
  // MessageHandler writes `result` and returns true when it took the message.
  if (m_PaintManager.MessageHandler(message, wparam, lparam, result)) return result;
  return CWindowWnd::HandleMessage(message, wparam, lparam);
}

}  // namespace skin

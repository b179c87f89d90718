// The base of the skinned windows: builds the window's controls from its skin file when it is
// created and routes messages to the overridable handlers below.
//
// Message order: WM_CREATE builds the skin (a missing or malformed skin fails the creation) and
// calls `InitWindow`; the handlers below come next; messages from WM_USER go to
// `HandleCustomMessage`; what is still unhandled goes to the paint manager (painting, layout,
// mouse) and then to the default procedure. A handler says it handled a message by leaving
// `handled` true; the defaults here leave it false.
//
// Keys: WM_KEYDOWN goes to `OnKeyDown` first; when that leaves it unhandled,
// `ResponseDefaultKeyEvent` may mark it handled. Nothing here closes a window on a key.
#pragma once

#include <string>

#include "platform/skin/dialog_builder.h"
#include "platform/skin/paint_manager.h"
#include "platform/skin/window_wnd.h"

namespace skin {

constexpr UINT WM_MOUSEHOVER = 0x02A1;

// Where skins are read from.
enum UILIB_RESOURCETYPE { UILIB_FILE = 1, UILIB_ZIP, UILIB_RESOURCE, UILIB_ZIPRESOURCE };

class WindowImplBase : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  void Notify(TNotifyUI& msg) override;
  CControlUI* CreateControl(const std::string& name) override;

  CPaintManagerUI& GetPaintManager() { return m_PaintManager; }
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

 protected:
  virtual std::string GetSkinFolder() const { return "skin\\"; }
  virtual std::string GetSkinFile() const = 0;
  // Only UILIB_FILE is supported: skins are files of the skin folder.
  virtual UILIB_RESOURCETYPE GetResourceType() const { return UILIB_FILE; }
  virtual std::string GetZIPFileName() const { return ""; }

  // After the skin was built, before the window is shown.
  virtual void InitWindow() {}
  virtual LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnClose(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnDestroy(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnKeyDown(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
  // The default runs the default procedure and marks the message handled.
  virtual LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnMouseHover(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnMouseMove(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
  // True marks the key handled; false leaves it to the default procedure.
  virtual bool ResponseDefaultKeyEvent(WPARAM wparam);

  CPaintManagerUI m_PaintManager;

 private:
  LRESULT OnCreate();
};

}  // namespace skin

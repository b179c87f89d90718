// The skinned-window base of the main window and every dialog: skins come from "skin\Torvane\"
// as files, the pointer never produces hover or move effects, and the application's messages
// reach the hooks below (panel keys 2024/2025, timers 2028, device notices 2029, the update
// offer 2030). Every other custom message, and these too afterwards, go on to the skin engine.
//
// Lives on the user-interface thread; other threads reach a window only by posting.
#pragma once

#include <functional>
#include <string>

#include "platform/skin/window_impl_base.h"

class WindowImplBaseProxy : public skin::WindowImplBase {
 public:
  WindowImplBaseProxy();
  ~WindowImplBaseProxy() override;

 protected:
  std::string GetSkinFolder() const override { return "skin\\Torvane\\"; }
  skin::UILIB_RESOURCETYPE GetResourceType() const override { return skin::UILIB_FILE; }
  std::string GetZIPFileName() const override { return "Torvane.zip"; }
  skin::LRESULT OnMouseHover(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) override;
  skin::LRESULT OnMouseMove(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) override;
  skin::LRESULT HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                    bool& handled) override;

  // Key hooks: soft keys F1..F5 (values 10..14) on down and up, previous/next/up/down on down
  // and up; activate, Esc and OK act on key-down only. OK is also Enter and Esc the PC's Esc
  // where a window's key handler says so.
  virtual void OnFunctionKeyUp(int key) = 0;
  virtual void OnFunctionKeyDown(int key) = 0;
  virtual void OnPrevKeyUp() = 0;
  virtual void OnNextKeyUp() = 0;
  virtual void OnPrevKeyDown() = 0;
  virtual void OnNextKeyDown() = 0;
  virtual void OnUpKeyUp() = 0;
  virtual void OnDownKeyUp() = 0;
  virtual void OnUpKeyDown() = 0;
  virtual void OnDownKeyDown() = 0;
  virtual void OnActivateKey() = 0;
  virtual void OnCancelKey() = 0;
  virtual void OnOkKey() = 0;
  // A timer set through TimerProc, by id.
  virtual void OnTimer(unsigned timer_id) = 0;
  // kDeviceNotifyMsg with its refresh flags.
  virtual void OnDeviceNotify(unsigned flags) = 0;
};

// Shows the update offer over `parent` (the main window) and returns the dialog's result; 1
// means the user accepted. Set once at start-up, before any window exists; without one the
// offer message does nothing.
using UpdateOfferDialog = std::function<int(skin::HWND parent)>;
void SetUpdateOfferDialog(UpdateOfferDialog dialog);

// The one timer procedure of the program: posts kTimerMsg (timer id, time) to the window, so a
// timer is handled in message order like any other message.
void TimerProc(skin::HWND window, skin::UINT message, uintptr_t timer_id, skin::DWORD time);

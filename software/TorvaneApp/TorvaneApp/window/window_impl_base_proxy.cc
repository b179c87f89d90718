/*
 * Turns the application's custom messages into the virtual hooks of the skinned windows. Panel
 * keys are dispatched by value and direction, timers and device notices by their low 32 bits, and
 * the update offer runs the dialog installed by SetUpdateOfferDialog. Every message is then handed
 * to skin::WindowImplBase::HandleCustomMessage.
 */
#include "TorvaneApp/TorvaneApp/window/window_impl_base_proxy.h"

#include <utility>

#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/skin/user.h"

namespace {

UpdateOfferDialog& UpdateOffer() {
  // Allocated once and never freed, so no exit-time destructor runs on the stored function.
  static UpdateOfferDialog* offer = new UpdateOfferDialog;
  return *offer;
}

// Message parameters are built as 32-bit words; the low 32 bits are the value.
unsigned Low32(skin::WPARAM wparam) { return static_cast<unsigned>(wparam & 0xFFFFFFFFu); }

}  // namespace

void SetUpdateOfferDialog(UpdateOfferDialog dialog) { UpdateOffer() = std::move(dialog); }

void TimerProc(skin::HWND window, skin::UINT /*message*/, uintptr_t timer_id, skin::DWORD time) {
  // The timer's message argument is ignored; the id and time travel in the posted message.
  skin::PostMessage(window, kTimerMsg, timer_id, static_cast<skin::LPARAM>(time));
}

WindowImplBaseProxy::WindowImplBaseProxy() = default;
WindowImplBaseProxy::~WindowImplBaseProxy() = default;

skin::LRESULT WindowImplBaseProxy::OnMouseHover(skin::UINT, skin::WPARAM, skin::LPARAM, bool& handled) {
  // Marked handled so the skin engine never processes the pointer's hover.
  handled = true;
  return 0;
}

skin::LRESULT WindowImplBaseProxy::OnMouseMove(skin::UINT, skin::WPARAM, skin::LPARAM, bool& handled) {
  handled = true;
  return 0;
}

skin::LRESULT WindowImplBaseProxy::HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                                       bool& handled) {
  // The key value is read from the low 32 bits, because the 32-bit word is sign-extended into the
  // 64-bit WPARAM.
  const int key = static_cast<int>(Low32(wparam));
  if (message == kKeyDownMsg) {
    // Soft keys are tested before the switch and passed on as their raw value 10 to 14.
    if (IsSoftKey(key)) {
      OnFunctionKeyDown(key);
    } else {
      switch (key) {
        case kPanelKeyUp:
          OnUpKeyDown();
          break;
        case kPanelKeyDown:
          OnDownKeyDown();
          break;
        case kPanelKeyPrevious:
          OnPrevKeyDown();
          break;
        case kPanelKeyNext:
          OnNextKeyDown();
          break;
        case kPanelKeyEsc:
          OnCancelKey();
          break;
        case kPanelKeyOk:
          OnOkKey();
          break;
        case kPanelKeyActivate:
          OnActivateKey();
          break;
        // Unknown key values reach no hook but are still forwarded below.
        default:
          break;
      }
    }
  } else if (message == kKeyUpMsg) {
    if (IsSoftKey(key)) {
      OnFunctionKeyUp(key);
    } else {
      // Esc, OK and activate have no key-up hook, so their key-up reaches only the skin engine.
      switch (key) {
        case kPanelKeyPrevious:
          OnPrevKeyUp();
          break;
        case kPanelKeyNext:
          OnNextKeyUp();
          break;
        case kPanelKeyUp:
          OnUpKeyUp();
          break;
        case kPanelKeyDown:
          OnDownKeyUp();
          break;
        default:
          break;
      }
    }
  } else if (message == kTimerMsg) {
    // Only the timer id is passed on; the time in lparam is not used here.
    OnTimer(Low32(wparam));
  } else if (message == kDeviceNotifyMsg) {
    OnDeviceNotify(Low32(wparam));
  } else if (message == kUpdateReadyMsg) {
    // Copied: the offer may run a nested loop in which the seam is set again. Repeats that
    // arrive in that loop are dropped: one offer at a time, never one inside another.
    static bool offer_open = false;  // the user-interface thread's alone
    UpdateOfferDialog offer = UpdateOffer();
    // Without a dialog, the message does nothing.
    if (offer && !offer_open) {
      offer_open = true;
      skin::HWND main = WindowStack::GetInstance()->GetMainWindow();
      const int answer = offer(main);
      // The guard is cleared once the dialog returns, so a later message can open a new offer. Any
      // answer other than 1 posts nothing.
      offer_open = false;
      if (answer == 1) skin::PostMessage(main, kUpdateAcceptedMsg, 0, 0);
    }
  }
  // Handled messages are forwarded too, and `handled` is left to the base class.
  return skin::WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
}

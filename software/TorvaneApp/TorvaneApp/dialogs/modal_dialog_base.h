// The base of every modal dialog of the front panel.
//
// A dialog object lives on its opener's stack: the opener constructs it, sets `main_dlg_ptr_`
// (the main window, when it opened the dialog) and `last_function_key_` (the soft key that
// opened it, whose release arrives after the dialog is on top), calls DoModal, reads the result
// and destroys the object. While open the dialog is the top of the WindowStack and receives the
// panel keys; previous/next/up/down/activate drive its ControlManager, with the repeat of held
// keys made by timers. What reaches a dialog for the main window travels on after it closed:
// device notices (2029), the refresh after OK (2026) and a soft key that closed it (2024 and
// 2025), posted to the window that is then on top, notices first.
//
// Results: 1 accepted (OK, or the skin's "close_button"), 2 cancelled or left with a soft key,
// 0 when the window could not be made (missing skin; logged). User-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/dialogs/control_manager.h"
#include "TorvaneApp/TorvaneApp/dialogs/main_dlg_interface.h"
#include "TorvaneApp/TorvaneApp/window/window_impl_base_proxy.h"
#include "platform/base/callback.h"
#include "platform/base/logging.h"
#include "platform/skin/user_types.h"

// Hexadecimal digit steps of the digit-edited fields ("0".."9", "A".."F"): "F" up and "0" down
// wrap, setting *need_carry when carrying is allowed; other characters move by one code. A null
// need_carry leaves the character as it is.
char IncrementHexDigit(char digit, bool* need_carry, bool may_carry);
char DecrementHexDigit(char digit, bool* need_carry, bool may_carry);
// The whole text is a hexadecimal number in 0..255.
bool IsHexByte(const std::string& text);
// The whole text is a hexadecimal 64-bit number, with or without "0x".
bool IsHexText(const std::string& text);

class ModalDialogImpl : public WindowImplBaseProxy, public IControlProxy {
 public:
  // Repeat timers of held keys.
  static constexpr unsigned kPrevRepeatTimer = 10010;
  static constexpr unsigned kNextRepeatTimer = 10020;
  static constexpr unsigned kUpRepeatTimer = 10030;
  static constexpr unsigned kDownRepeatTimer = 10040;
  static constexpr unsigned kPrevNextRepeatMs = 250;
  static constexpr unsigned kUpDownFirstRepeatMs = 400;
  static constexpr unsigned kUpDownRepeatMs = 50;

  ModalDialogImpl();
  ~ModalDialogImpl() override;

  void set_main_dlg(IMainDlg* main_dlg) { main_dlg_ptr_ = main_dlg; }
  void set_last_function_key(int key) { last_function_key_ = key; }
  ControlManager& control_manager() { return control_manager_; }

  // The skin's "windowinit": focus the current control. Dialogs that override it build their
  // groups and fill their controls, then call ControlManager::FocusCurrent.
  virtual void OnWindowInit();
  // Posted with kRefreshMsg to the window below after the dialog closed with 1.
  virtual int GetRefreshFlags() const { return 0; }

  // Post-close closures: to the top window of the WindowStack (lost when none).
  void PostKeyToTop(unsigned key);
  void PostRefreshToTop(unsigned flags);
  void PostNotifyToTop(unsigned flags);

  // Typed control operations by skin name. A missing control, a wrong type or a null output
  // makes each do nothing (false or 0 where it answers), with a check line.
  void SetControlEnabled(const std::string& name, bool enabled) override;
  void SetControlFocus(const std::string& name) override;
  void SetControlBkImage(const std::string& name, const std::string& image);
  void SetControlVisible(const std::string& name, bool visible);
  // Shows a loaded value: silent.
  void SelectOption(const std::string& name);
  bool IsOptionSelected(const std::string& name) override;
  // What the activate key does to the control, as a user change: an option is selected and a
  // check box toggled with "selectchanged"; an edit's caret goes to the end; a rich edit's
  // selection is hidden.
  void ActivateControl(ControlType type, const std::string& name) override;
  void MoveEditCaretToEnd(const std::string& name) override;
  void SetEditTextColor(const std::string& name, uint32_t argb) override;
  void HideRichEditSelection(const std::string& name) override;
  void SelectRichEditRange(const std::string& name, int start, int length) override;
  void SetRichEditTextColor(const std::string& name, uint32_t argb) override;
  void SetRichEditBkImage(const std::string& name, const std::string& image) override;
  // Shows a loaded value: silent.
  void SetCheckBox(const std::string& name, bool check);
  bool GetCheckBox(const std::string& name);
  void SetEditText(const std::string& name, const std::string& text);
  bool GetEditText(const std::string& name, std::string* value);
  void SetRichEditText(const std::string& name, const std::string& text);
  bool GetRichEditText(const std::string& name, std::string* value);
  bool GetValueText(ControlType type, const std::string& name, std::string* value) override;
  void SetLabelText(const std::string& name, const std::string& text);
  void SetProgressValue(const std::string& name, int value);

  // Value operations on an edit or rich edit. A unit is appended when not empty and removed
  // again (every occurrence) before parsing; white space around the number is ignored. A text
  // that does not parse leaves the output alone and answers false; a step then writes nothing.
  void SetHexValue(ControlType type, const std::string& name, uint64_t value, const std::string& prefix, int digits);
  bool GetHexValue(ControlType type, const std::string& name, uint64_t* value, const std::string& strip);
  void SetIntValue(ControlType type, const std::string& name, int value, const std::string& unit);
  void SetPaddedIntValue(ControlType type, const std::string& name, int value, int digits, const std::string& unit);
  bool GetIntValue(ControlType type, const std::string& name, int* value, const std::string& unit);
  void SetDoubleValue(const std::string& name, double value, int decimals, const std::string& unit);
  bool GetDoubleValue(const std::string& name, double* value, const std::string& unit);
  // Up: +1, or 0 past max. Down: -1, or max from 0 (or from above max).
  void StepHexValue(ControlType type, const std::string& name, const std::string& prefix, int digits, uint64_t max,
                    bool up);
  // +1 or -1; leaving 0..255 gives 0 (up) or 255 (down).
  void StepByteValue(ControlType type, const std::string& name, const std::string& unit, bool up);
  // +1 or -1 within [min, max], wrapping to the other end.
  void StepIntValue(ControlType type, const std::string& name, int min, int max, int digits, const std::string& unit,
                    bool up);

  // Digit steps at `index` of the text (the digit-step callbacks of the value fields). A byte
  // field carries into the digit on the left (skipping one "."), and a carry past the first
  // digit leaves the text unchanged; identifier and data fields change only that digit, which
  // wraps in place, so the digits already set stay. The new text is written only when it passes
  // the field's test (IsHexByte, or IsHexText).
  void StepByteDigit(ControlType type, const std::string& name, int index, bool up);
  void StepIdentifierDigit(ControlType type, const std::string& name, int index, bool up);
  void StepDataDigit(ControlType type, const std::string& name, int index, bool up);
  // The family behind them: whether a carry runs to the left, and the test of the new text.
  template <bool kCarry, bool (*kTest)(const std::string&)>
  void StepHexDigit(ControlType type, const std::string& name, int index, bool up);

 protected:
  void Notify(skin::TNotifyUI& msg) override;
  // Leaves the WindowStack; the skin engine then destroys the window.
  skin::LRESULT OnClose(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) override;
  // A window destroyed without a close (with the window it was opened over) leaves it too.
  skin::LRESULT OnDestroy(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) override;
  // The PC keyboard: Enter is OK, Esc cancels; the key stays unhandled.
  skin::LRESULT OnKeyDown(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) override;

  void OnFunctionKeyUp(int key) override;
  void OnFunctionKeyDown(int key) override;
  void OnPrevKeyUp() override;
  void OnNextKeyUp() override;
  void OnPrevKeyDown() override;
  void OnNextKeyDown() override;
  void OnUpKeyUp() override;
  void OnDownKeyUp() override;
  void OnUpKeyDown() override;
  void OnDownKeyDown() override;
  void OnActivateKey() override;
  void OnCancelKey() override;
  void OnTimer(unsigned timer_id) override;
  void OnDeviceNotify(unsigned flags) override;

  // Window timers through TimerProc.
  void StartTimer(unsigned timer_id, unsigned elapse_ms);
  void StopTimer(unsigned timer_id);

  // Steps 2 to 10 of showing the dialog, with the placement already worked out by the caller.
  int RunModal(skin::HWND parent, const skin::RECT* anchor);
  // The dialog's screen rectangle for an anchor; called once the window exists.
  virtual skin::RECT PlaceAt(skin::HWND parent, const skin::RECT& anchor) = 0;
  // `rect` in `parent`'s client coordinates moved to the screen.
  static skin::RECT ClientRectToScreen(skin::HWND parent, skin::RECT rect);
  skin::SIZE WindowSize() const;

  int last_function_key_ = 0;
  IMainDlg* main_dlg_ptr_ = nullptr;
  skin::HWND parent_ = nullptr;
  std::optional<skin::RECT> anchor_;
  ControlManager control_manager_;
  std::vector<base::Closure> post_close_notify_closures_;
  std::vector<base::Closure> post_close_key_closures_;

 private:
  // Writes an edit's or rich edit's text.
  bool SetValueText(ControlType type, const std::string& name, const std::string& text);
  // Reads the text with `strip` removed and the ends trimmed.
  bool GetStrippedText(ControlType type, const std::string& name, const std::string& strip, std::string* text);

  bool up_repeat_pending_ = false;
  bool down_repeat_pending_ = false;
};

template <bool kCarry, bool (*kTest)(const std::string&)>
inline void ModalDialogImpl::StepHexDigit(ControlType type, const std::string& name, int index, bool up) {
  CHECK_OR_RETURN(type == kEditCtrlType || type == kRichEditCtrlType, );
  std::string text;
  if (!GetValueText(type, name, &text)) return;
  if (index < 0 || index >= static_cast<int>(text.size())) return;
  int at = index;
  for (;;) {
    bool need_carry = false;
    text[at] = up ? IncrementHexDigit(text[at], &need_carry, kCarry) : DecrementHexDigit(text[at], &need_carry, kCarry);
    if (!need_carry) break;
    --at;
    if (at >= 0 && text[at] == '.') --at;
    // Carried past the first digit: the text stays as it was.
    if (at < 0) return;
  }
  if (kTest(text)) SetValueText(type, name, text);
}

// The base each dialog class T derives from. T gives its skin (GetSkinFile), its window class
// name, OnOkKey, GetPlacement and, where needed, OnWindowInit, GetRefreshFlags and the other
// hooks.
template <typename T>
class ModalDialogBase : public ModalDialogImpl {
 public:
  // Shows the dialog modally over `parent`. `anchor`: a rectangle in the parent's client
  // coordinates (the soft-key button that opened the dialog), or for the message dialogs the
  // screen rectangle to take; without one the dialog is centred.
  int DoModal(skin::HWND parent, const skin::RECT* anchor = nullptr) { return RunModal(parent, anchor); }

  // Right edge at the anchor's left edge; with `above` the top lies `offset` above the anchor's
  // vertical centre, otherwise the bottom lies `offset` below it. In the anchor's coordinates.
  skin::RECT CalcAnchoredRect(const skin::RECT& anchor, bool above, int offset) const {
    const skin::SIZE size = WindowSize();
    const int centre = (anchor.top + anchor.bottom) / 2;
    skin::RECT rect;
    rect.left = anchor.left - size.cx;
    rect.top = above ? centre - offset : centre + offset - size.cy;
    rect.right = rect.left + size.cx;
    rect.bottom = rect.top + size.cy;
    return rect;
  }

  // The dialog's screen rectangle for an anchor in the parent's client coordinates.
  virtual skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) = 0;

 protected:
  // The anchored form most dialogs use: top `d` above the anchor's centre, on the screen.
  skin::RECT AnchoredPlacement(skin::HWND parent, const skin::RECT& anchor, int d) const {
    return ClientRectToScreen(parent, CalcAnchoredRect(anchor, true, d));
  }

 private:
  skin::RECT PlaceAt(skin::HWND parent, const skin::RECT& anchor) final { return GetPlacement(parent, anchor); }
};

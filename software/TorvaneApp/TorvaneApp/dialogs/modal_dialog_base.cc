/*
 * Runs modal dialogs and gives them shared key handling and typed access to skin controls.
 * RunModal creates the window, pushes it on the WindowStack, places it and blocks in ShowModal.
 * After the loop it destroys the window and runs the queued closures: device notices and the
 * refresh after OK first, then a soft key that closed the dialog, each posted to whatever window
 * is then on top. Panel keys drive `control_manager_`, and held keys repeat through window timers.
 * Control operations look controls up by name in `m_PaintManager`. The value operations read and
 * write edit text through GetValueText and SetValueText, strip units, and parse with
 * std::from_chars.
 */
#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"

#include <charconv>
#include <string_view>

#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/base/logging.h"
#include "platform/skin/controls.h"
#include "platform/skin/user.h"

namespace {

// The dialog's style: WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU.
constexpr skin::DWORD kDialogStyle = 0x96C80000;
static_assert(kDialogStyle == (skin::WS_POPUP | skin::WS_VISIBLE | skin::WS_CLIPSIBLINGS | skin::WS_CLIPCHILDREN |
                               skin::WS_CAPTION | skin::WS_SYSMENU));

// The result views into `text`, so the caller must copy it before the source goes away;
// GetStrippedText does so within the same expression. An empty or all-blank text gives an empty
// view.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

// std::from_chars takes neither "0x" nor a sign, so the prefix is cut off here first. "0x" alone
// is empty and fails. More than 64 bits fails with an out-of-range error, and trailing characters
// fail the end check. For example, "0x1F" gives 31.
bool ParseHex64(std::string_view text, uint64_t* value) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return false;
  uint64_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

// For int, a leading '-' is accepted but '+' and spaces are not; a value out of range fails. For
// double, from_chars reads the general floating format. Trimming happens before the call.
template <typename Number>
bool ParseDecimal(std::string_view text, Number* value) {
  if (text.empty()) return false;
  Number parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

std::string RemoveAll(std::string text, const std::string& strip) {
  // An empty `strip` must return early: find("") matches at every position, so the loop would
  // never end.
  if (strip.empty()) return text;
  // The search resumes at the erase point, so adjacent copies go too: "12VV" with "V" gives "12".
  for (size_t at = text.find(strip); at != std::string::npos; at = text.find(strip, at)) text.erase(at, strip.size());
  return text;
}

}  // namespace

// The carry flag is cleared first, so a caller sees a carry only from this step. For example, '9'
// gives 'A', and 'F' gives '0' with a carry when `may_carry` is set.
char IncrementHexDigit(char digit, bool* need_carry, bool may_carry) {
  CHECK_OR_RETURN(need_carry, digit);
  *need_carry = false;
  if (digit == 'F') {
    *need_carry = may_carry;
    return '0';
  }
  if (digit == '9') return 'A';
  return static_cast<char>(digit + 1);
}

char DecrementHexDigit(char digit, bool* need_carry, bool may_carry) {
  CHECK_OR_RETURN(need_carry, digit);
  *need_carry = false;
  if (digit == '0') {
    *need_carry = may_carry;
    return 'F';
  }
  if (digit == 'A') return '9';
  return static_cast<char>(digit - 1);
}

// Any hexadecimal text above 0xFF fails: "1FF" is false, "FF" and "0xff" are true.
bool IsHexByte(const std::string& text) {
  uint64_t value = 0;
  return ParseHex64(text, &value) && value <= 0xFF;
}

bool IsHexText(const std::string& text) {
  uint64_t value = 0;
  return ParseHex64(text, &value);
}

ModalDialogImpl::ModalDialogImpl() = default;
ModalDialogImpl::~ModalDialogImpl() = default;

void ModalDialogImpl::OnWindowInit() { control_manager_.FocusCurrent(); }

// Both a down and an up message are posted, so the receiving window sees a whole press. Top() is
// read when the closure runs, which is after the dialog has left the stack.
void ModalDialogImpl::PostKeyToTop(unsigned key) {
  skin::HWND top = WindowStack::GetInstance()->Top();
  skin::PostMessage(top, kKeyDownMsg, key, 0);
  skin::PostMessage(top, kKeyUpMsg, key, 0);
}

// The flags come from GetRefreshFlags, captured in RunModal when the result is 1.
void ModalDialogImpl::PostRefreshToTop(unsigned flags) {
  skin::PostMessage(WindowStack::GetInstance()->Top(), kRefreshMsg, flags, 0);
}

void ModalDialogImpl::PostNotifyToTop(unsigned flags) {
  skin::PostMessage(WindowStack::GetInstance()->Top(), kDeviceNotifyMsg, flags, 0);
}

// ---- Showing the dialog ----

int ModalDialogImpl::RunModal(skin::HWND parent, const skin::RECT* anchor) {
  parent_ = parent;
  // Reset first, so an object shown a second time without an anchor is centred rather than placed
  // at an earlier anchor.
  anchor_.reset();
  if (anchor != nullptr) anchor_ = *anchor;
  // The parent is drawn in full behind the dialog.
  if (parent != nullptr) {
    // Erase and paint the parent now, before the dialog appears over it.
    skin::InvalidateRect(parent, nullptr, 1);
    skin::UpdateWindow(parent);
  }
  const std::string class_name = GetWindowClassName();
  // Created with zero size. The skin gives the real size, which PlaceAt then reads through
  // WindowSize.
  skin::HWND window = Create(parent, class_name.c_str(), kDialogStyle, 0, 0, 0, 0, 0);
  if (window == nullptr) {
    LOG(ERROR) << "dialog " << class_name << " cannot be shown";
    // Nothing has been pushed or queued yet, so there is nothing to undo.
    return 0;
  }
  // Pushed before the modal loop, so panel keys are routed to this window as the top.
  WindowStack::GetInstance()->Push(window);
  control_manager_.set_control_proxy(this);
  // Placement must follow Create, because CalcAnchoredRect needs the window's actual size.
  if (anchor_) {
    const skin::RECT rect = PlaceAt(parent, *anchor_);
    MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, true);
  } else {
    CenterWindow();
  }
  // Blocks until Close(n); n becomes the result.
  const int result = static_cast<int>(ShowModal());
  // A loop ended by WM_QUIT leaves the window: it must not outlive this object.
  if (skin::IsWindow(window)) {
    WindowStack::GetInstance()->Remove(window);
    skin::DestroyWindow(window);
  }
  // Only an accepted dialog posts a refresh, and it is queued after any device notices gathered
  // while it was open, so those arrive first. Results 2 and 0 post none.
  if (result == 1) {
    const unsigned flags = static_cast<unsigned>(GetRefreshFlags());
    post_close_notify_closures_.push_back([this, flags] { PostRefreshToTop(flags); });
  }
  // Notices go before soft keys. Every closure runs here, while `this` still exists, and after the
  // window has left the stack, so each post reaches the window below. Clearing lets a second
  // DoModal start with empty queues.
  for (const base::Closure& closure : post_close_notify_closures_) closure();
  for (const base::Closure& closure : post_close_key_closures_) closure();
  post_close_notify_closures_.clear();
  post_close_key_closures_.clear();
  return result;
}

// ClientToScreen maps the parent's client origin to the screen, and that offset moves all four
// edges. For example, an origin at (100, 40) turns left 10 into 110.
skin::RECT ModalDialogImpl::ClientRectToScreen(skin::HWND parent, skin::RECT rect) {
  skin::POINT origin;
  if (parent != nullptr) skin::ClientToScreen(parent, &origin);
  rect.left += origin.x;
  rect.right += origin.x;
  rect.top += origin.y;
  rect.bottom += origin.y;
  return rect;
}

// The outer window rectangle, caption included; CalcAnchoredRect places by this size.
skin::SIZE ModalDialogImpl::WindowSize() const {
  skin::RECT rect;
  skin::GetWindowRect(hwnd_, &rect);
  skin::SIZE size;
  size.cx = rect.right - rect.left;
  size.cy = rect.bottom - rect.top;
  return size;
}

void ModalDialogImpl::Notify(skin::TNotifyUI& msg) {
  // "windowinit" arrives once the skin is loaded, so OnWindowInit overrides can find their
  // controls.
  if (msg.sType == "windowinit") {
    OnWindowInit();
  } else if (msg.sType == "click" && msg.pSender != nullptr && msg.pSender->GetName() == "close_button") {
    Close(1);
  }
}

// Leaving the stack here and again in OnDestroy means the stack loses the window on either path.
// `handled` stays false so default close processing continues.
skin::LRESULT ModalDialogImpl::OnClose(skin::UINT, skin::WPARAM, skin::LPARAM, bool& handled) {
  WindowStack::GetInstance()->Remove(hwnd_);
  handled = false;
  return 0;
}

skin::LRESULT ModalDialogImpl::OnDestroy(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) {
  WindowStack::GetInstance()->Remove(hwnd_);
  return WindowImplBaseProxy::OnDestroy(message, wparam, lparam, handled);
}

skin::LRESULT ModalDialogImpl::OnKeyDown(skin::UINT, skin::WPARAM wparam, skin::LPARAM, bool& handled) {
  if (wparam == skin::VK_RETURN) {
    OnOkKey();
  } else if (wparam == skin::VK_ESCAPE) {
    OnCancelKey();
  }
  // Unhandled, so Enter and Esc still reach the default handling after OK or cancel ran.
  handled = false;
  return 0;
}

// ---- Keys and timers ----

void ModalDialogImpl::OnFunctionKeyUp(int key) {
  // The release of the soft key that opened the dialog arrives while the dialog is on top and is
  // ignored here. Storing the key again below ignores a second release of the same key before the
  // close completes.
  if (key == last_function_key_) return;
  // Slot 0 is F1. A key the main window would not carry out leaves the dialog open. Without a main
  // window, any soft key closes it.
  if (main_dlg_ptr_ != nullptr && !main_dlg_ptr_->IsSoftKeyEnabled(key - kPanelKeyF1)) return;
  last_function_key_ = key;
  // The key is posted again only after the close, so the window below acts on it as if the dialog
  // had not been there.
  post_close_key_closures_.push_back([this, key] { PostKeyToTop(static_cast<unsigned>(key)); });
  Close(2);
}

void ModalDialogImpl::OnFunctionKeyDown(int /*key*/) {}

void ModalDialogImpl::OnPrevKeyUp() { StopTimer(kPrevRepeatTimer); }

void ModalDialogImpl::OnNextKeyUp() { StopTimer(kNextRepeatTimer); }

// Focus moves once on the press, then on every 250 ms timer tick until the release stops the
// timer.
void ModalDialogImpl::OnPrevKeyDown() {
  control_manager_.MoveFocus(false);
  StartTimer(kPrevRepeatTimer, kPrevNextRepeatMs);
}

void ModalDialogImpl::OnNextKeyDown() {
  control_manager_.MoveFocus(true);
  StartTimer(kNextRepeatTimer, kPrevNextRepeatMs);
}

void ModalDialogImpl::OnUpKeyUp() {
  StopTimer(kUpRepeatTimer);
  up_repeat_pending_ = false;
}

void ModalDialogImpl::OnDownKeyUp() {
  StopTimer(kDownRepeatTimer);
  down_repeat_pending_ = false;
}

// The opposite timer is stopped so only one direction repeats. The first step is immediate, the
// next comes after 400 ms, and then steps come every 50 ms. For example, a press at 0 steps at 0,
// 400, 450, 500 … ms until release.
void ModalDialogImpl::OnUpKeyDown() {
  StopTimer(kDownRepeatTimer);
  up_repeat_pending_ = true;
  control_manager_.Step(true);
  StartTimer(kUpRepeatTimer, kUpDownFirstRepeatMs);
}

void ModalDialogImpl::OnDownKeyDown() {
  StopTimer(kUpRepeatTimer);
  down_repeat_pending_ = true;
  control_manager_.Step(false);
  StartTimer(kDownRepeatTimer, kUpDownFirstRepeatMs);
}

void ModalDialogImpl::OnActivateKey() { control_manager_.Activate(); }

void ModalDialogImpl::OnCancelKey() { Close(2); }

void ModalDialogImpl::OnTimer(unsigned timer_id) {
  switch (timer_id) {
    case kPrevRepeatTimer:
      control_manager_.MoveFocus(false);
      break;
    case kNextRepeatTimer:
      control_manager_.MoveFocus(true);
      break;
    case kUpRepeatTimer:
      control_manager_.Step(true);
      // The pending flag is true only for the first tick, so the timer is started once more, at
      // the 50 ms interval, and later ticks keep that interval.
      if (up_repeat_pending_) {
        StartTimer(kUpRepeatTimer, kUpDownRepeatMs);
        up_repeat_pending_ = false;
      }
      break;
    case kDownRepeatTimer:
      control_manager_.Step(false);
      if (down_repeat_pending_) {
        StartTimer(kDownRepeatTimer, kUpDownRepeatMs);
        down_repeat_pending_ = false;
      }
      break;
    default:
      break;
  }
}

// Queued, not posted, because during the dialog Top() is the dialog itself.
void ModalDialogImpl::OnDeviceNotify(unsigned flags) {
  // The main window hears of it once the dialog has closed, in arrival order.
  post_close_notify_closures_.push_back([this, flags] { PostNotifyToTop(flags); });
}

// Does nothing while `hwnd_` is null, so calls before the window exists are harmless.
void ModalDialogImpl::StartTimer(unsigned timer_id, unsigned elapse_ms) {
  if (hwnd_ != nullptr) skin::SetTimer(hwnd_, timer_id, elapse_ms, &TimerProc);
}

void ModalDialogImpl::StopTimer(unsigned timer_id) {
  if (hwnd_ != nullptr) skin::KillTimer(hwnd_, timer_id);
}

// ---- Typed control operations ----

namespace {

// A control of another type gives no interface, so it is treated like a missing one.
template <typename Control>
Control* FindTyped(skin::CPaintManagerUI& manager, const std::string& name, const char* interface_name) {
  skin::CControlUI* found = manager.FindControl(name);
  if (found == nullptr) return nullptr;
  return static_cast<Control*>(found->GetInterface(interface_name));
}

}  // namespace

void ModalDialogImpl::SetControlEnabled(const std::string& name, bool enabled) {
  skin::CControlUI* control = m_PaintManager.FindControl(name);
  CHECK_OR_RETURN(control, );
  control->SetEnabled(enabled);
}

void ModalDialogImpl::SetControlFocus(const std::string& name) {
  skin::CControlUI* ctrl = m_PaintManager.FindControl(name);
  CHECK_OR_RETURN(ctrl, );
  ctrl->SetFocus();
}

void ModalDialogImpl::SetControlBkImage(const std::string& name, const std::string& image) {
  skin::CControlUI* ctrl = m_PaintManager.FindControl(name);
  CHECK_OR_RETURN(ctrl, );
  ctrl->SetBkImage(image);
}

void ModalDialogImpl::SetControlVisible(const std::string& name, bool visible) {
  skin::CControlUI* ctrl = m_PaintManager.FindControl(name);
  CHECK_OR_RETURN(ctrl, );
  ctrl->SetVisible(visible);
}

void ModalDialogImpl::SelectOption(const std::string& name) {
  // Selected without the notify argument that ActivateControl passes, so loading a value sends no
  // "selectchanged".
  auto* option = FindTyped<skin::COptionUI>(m_PaintManager, name, "Option");
  CHECK_OR_RETURN(option, );
  option->Selected(true);
}

bool ModalDialogImpl::IsOptionSelected(const std::string& name) {
  auto* option = FindTyped<skin::COptionUI>(m_PaintManager, name, "Option");
  CHECK_OR_RETURN(option, false);
  return option->IsSelected();
}

void ModalDialogImpl::ActivateControl(ControlType type, const std::string& name) {
  switch (type) {
    case kOptionCtrlType: {
      auto* option = FindTyped<skin::COptionUI>(m_PaintManager, name, "Option");
      CHECK_OR_RETURN(option, );
      option->Selected(true, /*notify=*/true);
      break;
    }
    case kCheckBoxCtrlType: {
      auto* check_box = FindTyped<skin::CCheckBoxUI>(m_PaintManager, name, "CheckBox");
      CHECK_OR_RETURN(check_box, );
      // Activation toggles the box and notifies, unlike SetCheckBox.
      check_box->SetCheck(!check_box->GetCheck(), /*notify=*/true);
      break;
    }
    case kEditCtrlType:
      MoveEditCaretToEnd(name);
      break;
    case kRichEditCtrlType:
      HideRichEditSelection(name);
      break;
    case kButtonCtrlType:
      // Buttons have nothing to activate here.
      break;
  }
}

void ModalDialogImpl::MoveEditCaretToEnd(const std::string& name) {
  auto* edit = FindTyped<skin::CEditUI>(m_PaintManager, name, "Edit");
  CHECK_OR_RETURN(edit, );
  // The selection starts at the text's length, which puts the caret after the last character; the
  // caret is then hidden.
  edit->SetSel(edit->GetTextLength(), -1);
  edit->ShowCaret(false);
}

void ModalDialogImpl::SetEditTextColor(const std::string& name, uint32_t argb) {
  // Looked up through the "Label" interface, so any control answering it takes the colour.
  auto* edit = FindTyped<skin::CLabelUI>(m_PaintManager, name, "Label");
  CHECK_OR_RETURN(edit, );
  edit->SetTextColor(argb);
}

void ModalDialogImpl::HideRichEditSelection(const std::string& name) {
  auto* rich_edit = FindTyped<skin::CRichEditUI>(m_PaintManager, name, "RichEdit");
  CHECK_OR_RETURN(rich_edit, );
  rich_edit->HideSelection(true, false);
  rich_edit->ShowCaret(false);
}

void ModalDialogImpl::SelectRichEditRange(const std::string& name, int start, int length) {
  auto* rich_edit = FindTyped<skin::CRichEditUI>(m_PaintManager, name, "RichEdit");
  CHECK_OR_RETURN(rich_edit, );
  rich_edit->HideSelection(false, false);
  // A negative length selects from `start` with -1 as the end. Otherwise the end is start +
  // length: 2 and 3 give (2, 5).
  rich_edit->SetSel(start, length < 0 ? -1 : start + length);
}

void ModalDialogImpl::SetRichEditTextColor(const std::string& name, uint32_t argb) {
  auto* rich_edit = FindTyped<skin::CRichEditUI>(m_PaintManager, name, "RichEdit");
  CHECK_OR_RETURN(rich_edit, );
  rich_edit->SetTextColor(argb);
}

void ModalDialogImpl::SetRichEditBkImage(const std::string& name, const std::string& image) {
  auto* rich_edit = FindTyped<skin::CRichEditUI>(m_PaintManager, name, "RichEdit");
  CHECK_OR_RETURN(rich_edit, );
  rich_edit->SetBkImage(image);
}

void ModalDialogImpl::SetCheckBox(const std::string& name, bool check) {
  auto* check_box = FindTyped<skin::CCheckBoxUI>(m_PaintManager, name, "CheckBox");
  CHECK_OR_RETURN(check_box, );
  check_box->SetCheck(check);
}

bool ModalDialogImpl::GetCheckBox(const std::string& name) {
  auto* check_box = FindTyped<skin::CCheckBoxUI>(m_PaintManager, name, "CheckBox");
  CHECK_OR_RETURN(check_box, false);
  return check_box->GetCheck();
}

void ModalDialogImpl::SetEditText(const std::string& name, const std::string& text) {
  auto* edit = FindTyped<skin::CEditUI>(m_PaintManager, name, "Edit");
  CHECK_OR_RETURN(edit, );
  edit->SetText(text);
}

bool ModalDialogImpl::GetEditText(const std::string& name, std::string* value) {
  auto* edit = FindTyped<skin::CEditUI>(m_PaintManager, name, "Edit");
  CHECK_OR_RETURN(edit, false);
  CHECK_OR_RETURN(value, false);
  *value = edit->GetText();
  return true;
}

void ModalDialogImpl::SetRichEditText(const std::string& name, const std::string& text) {
  auto* rich_edit = FindTyped<skin::CRichEditUI>(m_PaintManager, name, "RichEdit");
  CHECK_OR_RETURN(rich_edit, );
  rich_edit->SetText(text);
}

bool ModalDialogImpl::GetRichEditText(const std::string& name, std::string* value) {
  auto* rich_edit = FindTyped<skin::CRichEditUI>(m_PaintManager, name, "RichEdit");
  CHECK_OR_RETURN(rich_edit, false);
  CHECK_OR_RETURN(value, false);
  *value = rich_edit->GetText();
  return true;
}

bool ModalDialogImpl::GetValueText(ControlType type, const std::string& name, std::string* value) {
  // Only edits and rich edits carry value text; any other type answers false.
  CHECK_OR_RETURN(type == kEditCtrlType || type == kRichEditCtrlType, false);
  return type == kEditCtrlType ? GetEditText(name, value) : GetRichEditText(name, value);
}

void ModalDialogImpl::SetLabelText(const std::string& name, const std::string& text) {
  auto* label = FindTyped<skin::CLabelUI>(m_PaintManager, name, "Label");
  CHECK_OR_RETURN(label, );
  label->SetText(text);
}

void ModalDialogImpl::SetProgressValue(const std::string& name, int value) {
  auto* progress = FindTyped<skin::CProgressUI>(m_PaintManager, name, "Progress");
  CHECK_OR_RETURN(progress, );
  progress->SetValue(value);
}

// ---- Value operations ----

bool ModalDialogImpl::SetValueText(ControlType type, const std::string& name, const std::string& text) {
  CHECK_OR_RETURN(type == kEditCtrlType || type == kRichEditCtrlType, false);
  if (type == kEditCtrlType) {
    SetEditText(name, text);
  } else {
    SetRichEditText(name, text);
  }
  return true;
}

bool ModalDialogImpl::GetStrippedText(ControlType type, const std::string& name, const std::string& strip,
                                      std::string* text) {
  std::string raw;
  if (!GetValueText(type, name, &raw)) return false;
  *text = std::string(Trim(RemoveAll(std::move(raw), strip)));
  return true;
}

void ModalDialogImpl::SetHexValue(ControlType type, const std::string& name, uint64_t value, const std::string& prefix,
                                  int digits) {
  SetValueText(type, name, FormatHex(value, prefix, digits));
}

bool ModalDialogImpl::GetHexValue(ControlType type, const std::string& name, uint64_t* value,
                                  const std::string& strip) {
  CHECK_OR_RETURN(value, false);
  std::string text;
  // Here the strip is the prefix, so "0x1F" with "0x" parses as "1F", which is 31. With no prefix,
  // ParseHex64 still drops a leading "0x".
  return GetStrippedText(type, name, strip, &text) && ParseHex64(text, value);
}

void ModalDialogImpl::SetIntValue(ControlType type, const std::string& name, int value, const std::string& unit) {
  SetValueText(type, name, FormatInt(value, unit));
}

void ModalDialogImpl::SetPaddedIntValue(ControlType type, const std::string& name, int value, int digits,
                                        const std::string& unit) {
  SetValueText(type, name, FormatPadded(value, digits, unit));
}

bool ModalDialogImpl::GetIntValue(ControlType type, const std::string& name, int* value, const std::string& unit) {
  CHECK_OR_RETURN(value, false);
  std::string text;
  return GetStrippedText(type, name, unit, &text) && ParseDecimal(text, value);
}

void ModalDialogImpl::SetDoubleValue(const std::string& name, double value, int decimals, const std::string& unit) {
  SetRichEditText(name, FormatFixed(value, decimals, unit));
}

bool ModalDialogImpl::GetDoubleValue(const std::string& name, double* value, const std::string& unit) {
  CHECK_OR_RETURN(value, false);
  std::string text;
  // Decimal values are always read from a rich edit.
  return GetStrippedText(kRichEditCtrlType, name, unit, &text) && ParseDecimal(text, value);
}

void ModalDialogImpl::StepHexValue(ControlType type, const std::string& name, const std::string& prefix, int digits,
                                   uint64_t max, bool up) {
  uint64_t value = 0;
  if (!GetHexValue(type, name, &value, prefix)) return;
  if (up) {
    // With max 0xFF: 0xFF up gives 0, as does any value above it. Down, 0 gives 0xFF, and 0x105
    // gives 0xFF because 0x104 > max; 0x100 gives 0xFF as a plain decrement.
    value = value >= max ? 0 : value + 1;
  } else {
    value = (value == 0 || value - 1 > max) ? max : value - 1;
  }
  SetHexValue(type, name, value, prefix, digits);
}

void ModalDialogImpl::StepByteValue(ControlType type, const std::string& name, const std::string& unit, bool up) {
  int value = 0;
  if (!GetIntValue(type, name, &value, unit)) return;
  // Widened to int64_t so stepping INT_MAX or INT_MIN cannot overflow. For example, 255 up gives
  // 256, which becomes 0; 0 down gives -1, which becomes 255; a stored 300 up becomes 0.
  const int64_t next = static_cast<int64_t>(value) + (up ? 1 : -1);
  const int stepped = (next < 0 || next > 255) ? (up ? 0 : 255) : static_cast<int>(next);
  SetIntValue(type, name, stepped, unit);
}

void ModalDialogImpl::StepIntValue(ControlType type, const std::string& name, int min, int max, int digits,
                                   const std::string& unit, bool up) {
  int value = 0;
  if (!GetIntValue(type, name, &value, unit)) return;
  const int64_t next = static_cast<int64_t>(value) + (up ? 1 : -1);
  // With min 1 and max 12: 12 up gives 13, which becomes 1; 1 down gives 0, which becomes 12. A
  // stored value outside the range goes to min on up and max on down. The result is written
  // zero-padded to `digits`.
  const int stepped = (next >= min && next <= max) ? static_cast<int>(next) : (up ? min : max);
  SetPaddedIntValue(type, name, stepped, digits, unit);
}

// ---- Digit operations ----

void ModalDialogImpl::StepByteDigit(ControlType type, const std::string& name, int index, bool up) {
  // Only byte fields carry to the left; a digit that wraps in identifier and data fields leaves
  // the other digits alone.
  StepHexDigit<true, IsHexByte>(type, name, index, up);
}

void ModalDialogImpl::StepIdentifierDigit(ControlType type, const std::string& name, int index, bool up) {
  StepHexDigit<false, IsHexText>(type, name, index, up);
}

void ModalDialogImpl::StepDataDigit(ControlType type, const std::string& name, int index, bool up) {
  StepHexDigit<false, IsHexText>(type, name, index, up);
}

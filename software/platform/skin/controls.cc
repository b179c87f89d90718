/*
 * Implements labels, buttons, options and check boxes, edits, rich edits and progress bars on top
 * of CControlUI; each class handles its own attributes and passes the rest to its base. A label
 * turns its text into runs, parsing markup when HTML is on, and draws them in its padded text
 * rectangle. Buttons add state images and send "click" through the manager. Options add selection,
 * clearing the other members of their group that the manager returns. Edits keep a selection
 * counted in UTF-8 characters and draw its highlight under the text. Progress bars clip a
 * foreground image to the filled fraction.
 */
#include "platform/skin/controls.h"

#include <algorithm>

#include "platform/skin/paint_manager.h"
#include "platform/skin/painter.h"

namespace skin {
namespace {

// Thickness of the focus frame, drawn only when a focus border colour is set.
constexpr int kFocusBorderWidth = 2;

}  // namespace

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "héllo", which is 6 bytes,
// gives 5.
int CharCount(const std::string& text) {
  int n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Stops at the lead byte of character number `count`. For "héllo" and 2, it breaks at byte 3 and
// returns "hé". A count that is past the end or negative returns the whole text.
std::string CharPrefix(const std::string& text, int count) {
  size_t at = 0;
  for (int n = 0; at < text.size(); ++at) {
    // `n` counts only lead bytes, because && skips the increment for continuation bytes.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && n++ == count) break;
  }
  return text.substr(0, at);
}

std::string CLabelUI::GetClass() const { return "LabelUI"; }
void* CLabelUI::GetInterface(const std::string& name) {
  return name == "Label" ? this : CControlUI::GetInterface(name);
}

void CLabelUI::SetAttribute(const std::string& name, const std::string& value) {
  uint32_t color = 0;
  int padding[4] = {};
  if (name == "disabledtextcolor") {
    if (ParseColorValue(value, &color)) SetDisabledTextColor(color);
  } else if (name == "textpadding") {
    if (ParseIntList(value, padding, 4)) SetTextPadding({padding[0], padding[1], padding[2], padding[3]});
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CLabelUI::SetDisabledTextColor(uint32_t argb) {
  disabled_text_color_ = argb;
  Invalidate();
}

// Plain text gives a single run in the current colour and font, or no runs when it is empty.
std::vector<RichTextRun> CLabelUI::GetTextRuns() const {
  std::string text = GetText();
  const uint32_t color = CurrentTextColor();
  if (show_html_) return ParseRichText(text, color, font_);
  if (text.empty()) return {};
  return {RichTextRun{text, color, font_}};
}

void CLabelUI::SetTextPadding(const RECT& padding) {
  text_padding_ = padding;
  Invalidate();
}

RECT CLabelUI::TextRect() const {
  return {pos_.left + text_padding_.left, pos_.top + text_padding_.top, pos_.right - text_padding_.right,
          pos_.bottom - text_padding_.bottom};
}

// Enabled means this control and every ancestor.
uint32_t CLabelUI::CurrentTextColor() const { return IsEnabledInTree() ? text_color_ : disabled_text_color_; }

void CLabelUI::PaintText(Painter* painter) {
  std::vector<RichTextRun> runs = GetTextRuns();
  if (!IsEnabledInTree()) {
    // Disabled text is all of one colour, whatever its markup says.
    for (RichTextRun& run : runs) run.color = disabled_text_color_;
  }
  painter->DrawRuns(TextRect(), runs, text_style_);
}

std::string CButtonUI::GetClass() const { return "ButtonUI"; }
void* CButtonUI::GetInterface(const std::string& name) {
  return name == "Button" ? this : CLabelUI::GetInterface(name);
}

// Returns false without notifying when the control is hidden or disabled. Without a manager it
// still returns true, but no notification is sent.
bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (manager_ != nullptr) manager_->SendNotify(this, "click");
  return true;
}

void CButtonUI::SetAttribute(const std::string& name, const std::string& value) {
  uint32_t color = 0;
  if (name == "pushedimage") {
    pushed_image_ = value;
  } else if (name == "disabledimage") {
    disabled_image_ = value;
  } else if (name == "pushedbkcolor") {
    if (ParseColorValue(value, &color)) pushed_bk_color_ = color;
  } else if (name == "focusedimage") {
    focused_image_ = value;
  } else if (name == "focusbordercolor") {
    if (ParseColorValue(value, &color)) focus_border_color_ = color;
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CButtonUI::PaintStatusImage(Painter* painter) {
  // A disabled button shows only its disabled image, with no pushed or focus look.
  if (!IsEnabledInTree()) {
    if (!disabled_image_.empty()) painter->DrawImage(pos_, disabled_image_);
    return;
  }
  if (pushed_) {
    painter->FillRect(pos_, pushed_bk_color_);
    if (!pushed_image_.empty()) painter->DrawImage(pos_, pushed_image_);
  }
  if (IsFocused()) {
    if (!focused_image_.empty()) painter->DrawImage(pos_, focused_image_);
    if (focus_border_color_ != 0) painter->DrawRect(pos_, kFocusBorderWidth, focus_border_color_);
  }
}

std::string COptionUI::GetClass() const { return "OptionUI"; }
void* COptionUI::GetInterface(const std::string& name) {
  return name == "Option" ? this : CButtonUI::GetInterface(name);
}

void COptionUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "group") {
    SetGroup(value);
  } else if (name == "selected") {
    Selected(ParseBoolValue(value));
  } else if (name == "selectedimage") {
    selected_image_ = value;
  } else if (name == "selectedbkcolor") {
    ParseColorValue(value, &selected_bk_color_);
  } else if (name == "selectedtextcolor") {
    ParseColorValue(value, &selected_text_color_);
  } else {
    CButtonUI::SetAttribute(name, value);
  }
}

// The base sends "click" first. An ungrouped option then toggles, while a grouped one only
// selects, so clicking the group's selected member changes nothing more.
bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;  // "click"
  Selected(group_.empty() ? !selected_ : true, true);
  return true;
}

// The early return for an unchanged state stops the group loop from recursing. With A selected in
// group "g", selecting B calls A->Selected(false); B then sends "selectchanged", and A is
// deselected by a call with a single argument.
void COptionUI::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  if (selected && !group_.empty() && manager_ != nullptr) {
    for (COptionUI* other : manager_->GetOptionGroup(group_)) {
      if (other != this) other->Selected(false);
    }
  }
  Invalidate();
  // Ungrouped options report both turning on and turning off; grouped ones report only being
  // selected.
  if (notify && manager_ != nullptr && (group_.empty() || selected)) manager_->SendNotify(this, "selectchanged");
}

void COptionUI::PaintStatusImage(Painter* painter) {
  // The selected fill is drawn before the button's pushed and focus looks, so those appear over
  // it.
  if (selected_ && IsEnabledInTree()) {
    painter->FillRect(pos_, selected_bk_color_);
    if (!selected_image_.empty()) painter->DrawImage(pos_, selected_image_);
  }
  CButtonUI::PaintStatusImage(painter);
}

uint32_t COptionUI::CurrentTextColor() const {
  // A selected text colour of 0 means the label's normal colour is used.
  if (selected_ && selected_text_color_ != 0 && IsEnabledInTree()) return selected_text_color_;
  return CButtonUI::CurrentTextColor();
}

std::string CCheckBoxUI::GetClass() const { return "CheckBoxUI"; }
void* CCheckBoxUI::GetInterface(const std::string& name) {
  return name == "CheckBox" ? this : COptionUI::GetInterface(name);
}

std::string CEditUI::GetClass() const { return "EditUI"; }
void* CEditUI::GetInterface(const std::string& name) { return name == "Edit" ? this : CLabelUI::GetInterface(name); }

// An edit takes the focus instead of sending "click".
bool CEditUI::Activate() {
  if (!CControlUI::Activate()) return false;
  SetFocus();
  return true;
}

void CEditUI::SetText(const std::string& text) {
  CLabelUI::SetText(text);
  const int length = GetTextLength();
  // Keeps the selection within the new text, counted in characters.
  sel_start_ = std::min(sel_start_, length);
  sel_end_ = std::min(sel_end_, length);
}

int CEditUI::GetTextLength() const { return CharCount(text_); }

void CEditUI::SetSel(int start, int end) {
  const int length = GetTextLength();
  // An end that is negative or past the text means the end of the text, and the start is clamped
  // into [0, end]. With 5 characters, SetSel(3,-1) gives (3,5) and SetSel(7,2) gives (2,2).
  if (end < 0 || end > length) end = length;
  start = std::clamp(start, 0, end);
  sel_start_ = start;
  sel_end_ = end;
  Invalidate();
}

void CEditUI::ShowCaret(bool show) {
  caret_shown_ = show;
  Invalidate();
}

void CEditUI::PaintText(Painter* painter) {
  const uint32_t color = CurrentTextColor();
  const RECT rect = TextRect();
  // Drawn left-aligned from where the alignment puts the text, so the selection's highlight
  // lies under the characters it covers.
  const UINT style = (text_style_ & ~(DT_CENTER | DT_RIGHT | DT_WORDBREAK)) | DT_SINGLELINE;
  auto width_of = [&](int chars) {
    return painter->MeasureRuns({RichTextRun{CharPrefix(text_, chars), color, font_}}, 0, style).size.cx;
  };
  // `spare` is the width left after the whole text. In a 100-pixel rectangle with 60 pixels of
  // text, centring starts 20 pixels in and right alignment starts 40 pixels in.
  const LONG spare = std::max<LONG>(0, rect.right - rect.left - width_of(GetTextLength()));
  const LONG left = rect.left + ((text_style_ & DT_RIGHT) ? spare : (text_style_ & DT_CENTER) ? spare / 2 : 0);
  if (sel_start_ < sel_end_ && IsSelectionVisible() && IsEnabledInTree()) {
    // The highlight runs from the width of the first `sel_start_` characters to the width of the
    // first `sel_end_`, inset 2 pixels from the control's own top and bottom, not from the text
    // padding.
    painter->FillRect({left + width_of(sel_start_), pos_.top + 2, left + width_of(sel_end_), pos_.bottom - 2},
                      kSelectionColor);
  }
  painter->DrawText({left, rect.top, rect.right, rect.bottom}, text_, color, font_, style);
}

std::string CRichEditUI::GetClass() const { return "RichEditUI"; }
void* CRichEditUI::GetInterface(const std::string& name) {
  return name == "RichEdit" ? this : CEditUI::GetInterface(name);
}

// Only the hiding flag is kept; the second argument has no effect.
void CRichEditUI::HideSelection(bool hide, bool /*change_style*/) {
  selection_hidden_ = hide;
  Invalidate();
}

std::string CProgressUI::GetClass() const { return "ProgressUI"; }
void* CProgressUI::GetInterface(const std::string& name) {
  return name == "Progress" ? this : CLabelUI::GetInterface(name);
}

void CProgressUI::SetAttribute(const std::string& name, const std::string& value) {
  int v = 0;
  if (name == "min") {
    if (ParseIntList(value, &v, 1)) SetMinValue(v);
  } else if (name == "max") {
    if (ParseIntList(value, &v, 1)) SetMaxValue(v);
  } else if (name == "value") {
    if (ParseIntList(value, &v, 1)) SetValue(v);
  } else if (name == "foreimage") {
    SetForeImage(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::PaintStatusImage(Painter* painter) {
  // An empty image or an empty range draws nothing, which also avoids a division by zero.
  if (fore_image_.empty() || max_ <= min_) return;
  RECT filled = pos_;
  filled.right =
      pos_.left + static_cast<LONG>(static_cast<int64_t>(pos_.right - pos_.left) * (value_ - min_) / (max_ - min_));
  // The whole image is drawn over the full rectangle and clipped to the filled part, so it is cut
  // rather than squeezed; Restore removes the clip.
  painter->Clip(filled);
  painter->DrawImage(pos_, fore_image_);
  painter->Restore();
}

// Raising the minimum above the maximum drags the maximum up with it, and the value is then
// clamped again.
void CProgressUI::SetMinValue(int min) {
  min_ = min;
  max_ = std::max(max_, min_);
  SetValue(value_);
}

void CProgressUI::SetMaxValue(int max) {
  max_ = max;
  min_ = std::min(min_, max_);
  SetValue(value_);
}

void CProgressUI::SetValue(int value) {
  // std::clamp needs min_ <= max_, which both range setters keep.
  value_ = std::clamp(value, min_, max_);
  Invalidate();
}

void CProgressUI::SetForeImage(const std::string& image) {
  fore_image_ = image;
  Invalidate();
}

}  // namespace skin

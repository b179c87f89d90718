#include "platform/skin/controls.h"

#include <algorithm>

#include "platform/skin/paint_manager.h"

namespace skin {

int CharCount(const std::string& text) {
  int n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string CLabelUI::GetClass() const { return "LabelUI"; }
void* CLabelUI::GetInterface(const std::string& name) {
  return name == "Label" ? this : CControlUI::GetInterface(name);
}

std::vector<RichTextRun> CLabelUI::GetTextRuns() const {
  std::string text = GetText();
  if (show_html_) return ParseRichText(text, text_color_, font_);
  if (text.empty()) return {};
  return {RichTextRun{text, text_color_, font_}};
}

std::string CButtonUI::GetClass() const { return "ButtonUI"; }
void* CButtonUI::GetInterface(const std::string& name) {
  return name == "Button" ? this : CLabelUI::GetInterface(name);
}

bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (manager_ != nullptr) manager_->SendNotify(this, "click");
  return true;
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
  } else {
    CButtonUI::SetAttribute(name, value);
  }
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;  // "click"
  Selected(group_.empty() ? !selected_ : true, true);
  return true;
}

void COptionUI::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  if (selected && !group_.empty() && manager_ != nullptr) {
    for (COptionUI* other : manager_->GetOptionGroup(group_)) {
      if (other != this) other->Selected(false);
    }
  }
  Invalidate();
  if (notify && manager_ != nullptr && (group_.empty() || selected)) manager_->SendNotify(this, "selectchanged");
}

std::string CCheckBoxUI::GetClass() const { return "CheckBoxUI"; }
void* CCheckBoxUI::GetInterface(const std::string& name) {
  return name == "CheckBox" ? this : COptionUI::GetInterface(name);
}

std::string CEditUI::GetClass() const { return "EditUI"; }
void* CEditUI::GetInterface(const std::string& name) { return name == "Edit" ? this : CLabelUI::GetInterface(name); }

bool CEditUI::Activate() {
  if (!CControlUI::Activate()) return false;
  SetFocus();
  return true;
}

void CEditUI::SetText(const std::string& text) {
  CLabelUI::SetText(text);
  const int length = GetTextLength();
  sel_start_ = std::min(sel_start_, length);
  sel_end_ = std::min(sel_end_, length);
}

int CEditUI::GetTextLength() const { return CharCount(text_); }

void CEditUI::SetSel(int start, int end) {
  const int length = GetTextLength();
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

std::string CRichEditUI::GetClass() const { return "RichEditUI"; }
void* CRichEditUI::GetInterface(const std::string& name) {
  return name == "RichEdit" ? this : CEditUI::GetInterface(name);
}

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
  value_ = std::clamp(value, min_, max_);
  Invalidate();
}

void CProgressUI::SetForeImage(const std::string& image) {
  fore_image_ = image;
  Invalidate();
}

}  // namespace skin

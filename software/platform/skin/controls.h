// The simple controls of the skins: labels, buttons, options, check boxes, edits, rich edits
// and progress bars. Same rules as control.h.
//
// "selectchanged" reports changes the user made: a click, or an operation called with
// `notify` set (the dialogs' activate key). A grouped option reports only becoming selected, an
// ungrouped option or a check box every change. Changes made by code to show state are silent.
#pragma once

#include <string>
#include <vector>

#include "platform/skin/control.h"
#include "platform/skin/rich_text.h"

namespace skin {

class CLabelUI : public CControlUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  // The text as runs: parsed markup when showhtml is on, else one run of the plain text.
  std::vector<RichTextRun> GetTextRuns() const;
  // The text colour while the control is disabled.
  void SetDisabledTextColor(uint32_t argb);
  // Space kept clear between the control's edges and its text ("textpadding", left, top, right,
  // bottom).
  void SetTextPadding(const RECT& padding);

 protected:
  void PaintText(Painter* painter) override;
  // The colour the text is drawn in now.
  virtual uint32_t CurrentTextColor() const;
  // Where the text goes: the control less its text padding.
  RECT TextRect() const;

  uint32_t disabled_text_color_ = 0xFFA7A6AA;
  RECT text_padding_{};
};

// Sends "click" when clicked.
class CButtonUI : public CLabelUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
  bool IsClickable() const override { return true; }
  bool Activate() override;
  // pushedimage, disabledimage, pushedbkcolor; focusedimage and focusbordercolor, the look of
  // the control while it has the focus (drawn over every other state), so a focus moved with
  // keys is seen.
  void SetAttribute(const std::string& name, const std::string& value) override;

 protected:
  void PaintStatusImage(Painter* painter) override;

  std::string pushed_image_;
  std::string disabled_image_;
  uint32_t pushed_bk_color_ = 0;
  std::string focused_image_;
  uint32_t focus_border_color_ = 0;
};

// Options of one group (`group`) exclude each other. A click selects a grouped option and
// toggles an ungrouped one, then sends "click" and, for a change, "selectchanged".
class COptionUI : public CButtonUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  bool Activate() override;

  const std::string& GetGroup() const { return group_; }
  void SetGroup(const std::string& group) { group_ = group; }
  bool IsSelected() const { return selected_; }
  // Selecting a grouped option deselects the others of its group (silently).
  virtual void Selected(bool selected, bool notify = false);

 protected:
  // A selected option (a selected tab item) shows selectedbkcolor, selectedimage and
  // selectedtextcolor.
  void PaintStatusImage(Painter* painter) override;
  uint32_t CurrentTextColor() const override;

 private:
  std::string group_;
  bool selected_ = false;
  std::string selected_image_;
  uint32_t selected_bk_color_ = 0;
  uint32_t selected_text_color_ = 0;
};

class CCheckBoxUI : public COptionUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
  bool GetCheck() const { return IsSelected(); }
  void SetCheck(bool check, bool notify = false) { Selected(check, notify); }
};

// A one-line text field. Positions count characters (UTF-8 code points); an end of -1 means the
// end of the text. A click gives it the focus.
class CEditUI : public CLabelUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
  bool IsClickable() const override { return true; }
  bool Activate() override;
  void SetText(const std::string& text) override;

  int GetTextLength() const;
  void SetSel(int start, int end);
  int GetSelStart() const { return sel_start_; }
  int GetSelEnd() const { return sel_end_; }
  void ShowCaret(bool show);
  bool IsCaretShown() const { return caret_shown_; }

 protected:
  // The text on one line, aligned as the control says within its text padding, over the
  // selection's highlight while it is shown.
  void PaintText(Painter* painter) override;
  virtual bool IsSelectionVisible() const { return IsFocused(); }

  int sel_start_ = 0;
  int sel_end_ = 0;
  bool caret_shown_ = true;
};

// An edit whose selection can be shown or hidden: the value fields the keys edit.
class CRichEditUI : public CEditUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
  // `change_style` is accepted for the callers' sake; the selection is only hidden or shown.
  void HideSelection(bool hide, bool change_style);
  bool IsSelectionShown() const { return !selection_hidden_; }

 protected:
  bool IsSelectionVisible() const override { return !selection_hidden_; }

 private:
  bool selection_hidden_ = false;
};

class CProgressUI : public CLabelUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  void SetMinValue(int min);
  void SetMaxValue(int max);
  int GetValue() const { return value_; }
  // Clamped to the range.
  void SetValue(int value);
  const std::string& GetForeImage() const { return fore_image_; }
  void SetForeImage(const std::string& image);

 protected:
  // The foreground image over the part of the bar the value fills, from the left.
  void PaintStatusImage(Painter* painter) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  std::string fore_image_;
};

// The number of UTF-8 code points of `text`.
int CharCount(const std::string& text);
// The first `count` code points of `text`.
std::string CharPrefix(const std::string& text, int count);

// The colour an edit's selection is highlighted with.
constexpr uint32_t kSelectionColor = 0xFF3399FF;

}  // namespace skin

// One control of the ribbon bar (ribbon.h) and the state the frame's update requests set on it
// (cmd_target.h's CCmdUI). Owned by its bar; owner thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/gdi_types.h"

namespace toolkit {

class CXTPRibbonBar;

enum class RibbonControlType { kButton, kComboBox, kEdit, kPopup };

class RibbonControl {
 public:
  UINT GetID() const { return id_; }
  RibbonControlType type() const { return type_; }
  const std::string& GetCaption() const { return caption_; }
  const std::string& GetDescription() const { return description_; }
  int GetWidth() const { return width_; }
  bool IsInert() const { return inert_; }
  const std::vector<std::unique_ptr<RibbonControl>>& children() const { return children_; }

  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool GetChecked() const { return checked_; }
  void SetChecked(bool checked) { checked_ = checked; }

  // Combos.
  const std::vector<std::string>& items() const { return items_; }
  int GetCurSel() const { return selected_; }
  void SetCurSel(int index) { selected_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1; }
  // Edits: the text shown (combos: the selected item).
  std::string GetEditText() const;
  void SetEditText(const std::string& text) {
    text_ = text;
    caret_ = text_.size();
  }
  // An edit's text or another control's caption.
  void SetText(const std::string& text);
  // Whether the control holds the keyboard focus.
  bool HasFocus() const { return focused_; }

  const RECT& rect() const { return rect_; }
  // A combo's or edit's own box, right of its caption (empty for buttons).
  const RECT& box() const { return box_; }

 private:
  friend class CXTPRibbonBar;

  UINT id_ = 0;
  RibbonControlType type_ = RibbonControlType::kButton;
  std::string caption_;
  std::string description_;
  int width_ = 0;
  bool inert_ = false;
  std::vector<std::unique_ptr<RibbonControl>> children_;
  bool enabled_ = true;
  bool checked_ = false;
  std::vector<std::string> items_;
  int selected_ = -1;
  std::string text_;
  bool focused_ = false;
  // Editing a focused edit: the caret's byte offset in text_, and whether all of text_ is
  // selected (as on entering the edit), so that typing replaces the value shown.
  size_t caret_ = 0;
  bool all_selected_ = false;
  RECT rect_{};
  RECT box_{};  // the combo's or edit's own box, right of its caption
};

}  // namespace toolkit

/*
 * Reads and sets the text a control shows: a combo's selected item, an edit's own text, or another
 * control's caption.
 */
#include "platform/toolkit/ribbon_control.h"

namespace toolkit {

std::string RibbonControl::GetEditText() const {
  if (type_ == RibbonControlType::kComboBox) return selected_ >= 0 ? items_[selected_] : "";
  return text_;
}

void RibbonControl::SetText(const std::string& text) {
  if (type_ == RibbonControlType::kEdit) {
    text_ = text;
  } else {
    caption_ = text;
  }
}

}  // namespace toolkit

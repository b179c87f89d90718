// Sets the recorder's local date and time with the keys: six fields in two rows (year, month,
// day; hour, minute, second), each stepped within its range once activated; the day follows
// the shown month. OK sets the clock and closes with 1; a refused set shows "时间设置失败" and
// closes with 2, as Esc does. User-interface thread.
#pragma once

#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"

class DateTimeInfoDlg : public ModalDialogBase<DateTimeInfoDlg> {
 public:
  std::string GetWindowClassName() const override { return "DateTimeInfoDlg"; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;
  void OnWindowInit() override;
  void OnOkKey() override;

  // The day count of the month shown (31 for a month outside 1..12, with a check line).
  int DaysOfShownMonth();

 protected:
  std::string GetSkinFile() const override { return "datetime_info.xml"; }

 private:
  void StepField(ControlType type, const std::string& name, bool up);
};

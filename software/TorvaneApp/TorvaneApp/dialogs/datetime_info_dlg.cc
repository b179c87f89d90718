/*
 * Lets the user set the system's local date and time from six numeric fields arranged in a date
 * row and a time row. The fields open with the current local time and step by key within their
 * ranges. The day's upper bound follows the month and year shown, and the day is clamped when
 * either changes. OK writes the fields as the local time, or shows a notice and closes with 2 when
 * that fails.
 */
#include "TorvaneApp/TorvaneApp/dialogs/datetime_info_dlg.h"

#include "TorvaneApp/TorvaneApp/dialogs/popup_message_dlg.h"
#include "platform/base/logging.h"
#include "platform/os/local_time.h"

namespace {

// One editable field: its control name, inclusive range and zero-padded width.
struct Field {
  const char* name;
  int min;
  int max;  // the day's is the month's day count
  int digits;
};

// The order here is the focus order and also the order of the values read in OnWindowInit and
// OnOkKey.
constexpr Field kFields[] = {
    {"date_year", 2000, 2099, 4}, {"date_month", 1, 12, 2},  {"date_day", 1, 31, 2},
    {"time_hour", 0, 23, 2},      {"time_minute", 0, 59, 2}, {"time_second", 0, 59, 2},
};

}  // namespace

skin::RECT DateTimeInfoDlg::GetPlacement(skin::HWND parent, const skin::RECT& anchor) {
  return AnchoredPlacement(parent, anchor, 35);
}

void DateTimeInfoDlg::OnWindowInit() {
  ControlGroup group = MakeControlGroup("datetime_group");
  for (const Field& field : kFields) {
    group.items.push_back(MakeValueItem(
        field.name, false, [this](ControlType type, const std::string& name, bool up) { StepField(type, name, up); }));
  }
  // Ends at 3 and 6 put year, month and day on one row and hour, minute and second on the next.
  AddRowBreaks(&group, {3, 6});
  control_manager_.AddGroup(group);

  os::SYSTEMTIME now{};
  os::GetLocalTime(&now);
  // Same order as kFields, so the values pair up by index.
  const int values[] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  for (size_t i = 0; i < std::size(kFields); ++i)
    SetPaddedIntValue(kRichEditCtrlType, kFields[i].name, values[i], kFields[i].digits, "");
  ModalDialogImpl::OnWindowInit();
}

// Reads the shown year and month, using the Gregorian leap rule for February.
int DateTimeInfoDlg::DaysOfShownMonth() {
  int year = 0;
  int month = 0;
  GetIntValue(kRichEditCtrlType, "date_year", &year, "");
  GetIntValue(kRichEditCtrlType, "date_month", &month, "");
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      // For example, 2000 is divisible by 400 and gives 29, while 2023 gives 28.
      return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    default:
      // An unreadable or out-of-range month reports a check failure and allows 31 days.
      logging::ReportCheckFailure("FALSE", __FILE__, __LINE__);
      return 31;
  }
}

void DateTimeInfoDlg::StepField(ControlType type, const std::string& name, bool up) {
  for (const Field& field : kFields) {
    if (name != field.name) continue;
    const bool day = name == "date_day";
    // The day's bound is computed from the month shown now.
    StepIntValue(type, name, field.min, day ? DaysOfShownMonth() : field.max, field.digits, "", up);
    // Clamps the day after the month or year changes, e.g. 31 March stepped to April becomes 30,
    // and 29 February 2024 stepped to 2025 becomes 28.
    if (name == "date_year" || name == "date_month") {
      int shown_day = 0;
      const int days = DaysOfShownMonth();
      if (GetIntValue(kRichEditCtrlType, "date_day", &shown_day, "") && shown_day > days)
        SetIntValue(kRichEditCtrlType, "date_day", days, "");
    }
    return;
  }
}

void DateTimeInfoDlg::OnOkKey() {
  int values[std::size(kFields)] = {};
  bool read = true;
  for (size_t i = 0; i < std::size(kFields); ++i)
    read = GetIntValue(kRichEditCtrlType, kFields[i].name, &values[i], "") && read;
  os::SYSTEMTIME time{};
  time.wYear = static_cast<os::WORD>(values[0]);
  time.wMonth = static_cast<os::WORD>(values[1]);
  time.wDay = static_cast<os::WORD>(values[2]);
  time.wHour = static_cast<os::WORD>(values[3]);
  time.wMinute = static_cast<os::WORD>(values[4]);
  time.wSecond = static_cast<os::WORD>(values[5]);
  // Applied only when all six fields were read.
  if (read && os::SetLocalTime(&time)) {
    Close(1);
    return;
  }
  LOG(ERROR) << "the local time cannot be set (error " << os::GetLastError() << ")";
  PopupMessageDlg notice;
  notice.title = "时间设置失败";
  notice.DoModal(hwnd_);
  Close(2);
}

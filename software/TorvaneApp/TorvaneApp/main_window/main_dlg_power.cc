// The main window's power side: the battery level and its warnings, the power key, and the
// shut-downs and the update that wait for the end of a run.
#include <fmt/format.h>
#include <fmt/printf.h>
#include <tinyxml.h>

#include <charconv>
#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_message_dlg.h"
#include "TorvaneApp/TorvaneApp/main_window/main_dlg.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "platform/skin/user.h"
#include "platform/xpath/xpath.h"

// Scans the first seven thresholds from the highest level down and returns the level of the first
// one the voltage exceeds, or 0 if none. For example, with thresholds 4100 and 4000 in the first
// two entries, 4050 mV fails the first (not above 4100) and passes the second, giving 90. The
// eighth entry is not read here.
int BatteryLevel(const int table[8], int millivolts) {
  static constexpr int kLevels[7] = {100, 90, 80, 60, 40, 20, 10};
  for (int i = 0; i < 7; ++i) {
    if (millivolts > table[i]) return kLevels[i];
  }
  return 0;
}

namespace {

// The OK/ESC hint that the power-key question and the FPGA restart question pass as their popup
// message.
constexpr char kOkOrEscMarkup[] =
    "<f 20><c #FFFFFF>按</c><c #FF0000> OK </c><c #FFFFFF>确定，</c></f><f 20><c #FFFFFF>按</c><c #00C0FF> ESC "
    "</c><c #FFFFFF>取消</c></f>";

// These are the element names under each table of battery.xml. Index i here is table index i, and
// the first seven match kLevels in BatteryLevel.
constexpr const char* kPercentKeys[8] = {"percent100", "percent90", "percent80", "percent60",
                                         "percent40",  "percent20", "percent10", "percent0"};

// A threshold of battery.xml; the default when it is missing or not a whole number.
int ReadThreshold(const TiXmlDocument* document, const char* table, int index, int default_value) {
  // LoadBatteryTables passes nullptr when the file did not load, so every entry takes its default.
  if (document == nullptr || document->RootElement() == nullptr) return default_value;
  std::string text;
  // For example, table "charge" and index 1 give the path /battery/charge/percent90/text().
  if (!xpath::EvaluateString(document, fmt::format("/battery/{}/{}/text()", table, kPercentKeys[index]), &text)) {
    return default_value;
  }
  int value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  // from_chars must use up the whole text, so "3900mV" leaves at short of end and gives the
  // default. Leading spaces make it fail, and so does empty text.
  if (error != std::errc() || at != end || text.empty()) return default_value;
  return value;
}

}  // namespace

// Each of the eight entries of each table falls back to its own default. A file that gives only
// some values therefore mixes read and default thresholds.
void MainDlg::LoadBatteryTables() {
  TiXmlDocument document;
  const std::string path = skin::CPaintManagerUI::GetInstancePath() + "battery.xml";
  const bool loaded = document.LoadFile(path.c_str());
  for (int i = 0; i < 8; ++i) {
    charge_table_[i] = ReadThreshold(loaded ? &document : nullptr, "charge", i, kChargeDefaults[i]);
    discharge_table_[i] = ReadThreshold(loaded ? &document : nullptr, "discharge", i, kDischargeDefaults[i]);
  }
}

// Charge levels shown never go down. If the last level was 80 and this reading gives 60, 80 is
// returned and kept. The value -1 means no level has been shown yet. last_level_ is shared with
// DischargeLevel, so each ratchet starts where the other left off.
int MainDlg::ChargeLevel(int millivolts) {
  const int level = BatteryLevel(charge_table_, millivolts);
  if (last_level_ != -1 && level < last_level_) return last_level_;
  last_level_ = level;
  return level;
}

// Discharge levels shown never go up. If the last level was 90 and this reading gives 100, 90 is
// returned and kept.
int MainDlg::DischargeLevel(int millivolts) {
  const int level = BatteryLevel(discharge_table_, millivolts);
  if (last_level_ != -1 && level > last_level_) return last_level_;
  last_level_ = level;
  return level;
}

// Status 1 shows the full image and sets last_level_ to 100. Status 2 uses the charging images and
// re-arms both warnings. Status 3 picks its image from the two voltages. Any other status changes
// nothing. In status 3, equal voltages change nothing either.
void MainDlg::OnPowerStatus(unsigned status, int system_mv, int battery_mv) {
  switch (status) {
    case 1:
      ShowBatteryImage(100, false);
      last_level_ = 100;
      break;
    case 2:
      low_battery_warned_ = false;
      battery_empty_ = false;
      ShowBatteryImage(ChargeLevel(battery_mv), true);
      break;
    case 3:
      if (battery_mv == 0) {
        ShowBatteryImage(-1, false);
      } else if (battery_mv > system_mv) {
        const int level = DischargeLevel(battery_mv);
        ShowBatteryImage(level, false);
        // The check is for exactly 10. A discharge whose shown level goes straight from 20 to 0
        // posts only the empty notice.
        if (level == 10 && !low_battery_warned_) {
          low_battery_warned_ = true;
          PostMessage(kBatteryLowMsg, 0, 0);
        }
        // Only status 2 clears the flag, so each discharge posts at most one empty notice.
        if (level == 0 && !battery_empty_) {
          battery_empty_ = true;
          PostMessage(kBatteryEmptyMsg, 0, 0);
        }
      } else if (battery_mv < system_mv) {
        ShowBatteryImage(DischargeLevel(battery_mv), false);
      }
      break;
    default:
      break;
  }
}

// A charging level of 80 gives charge80percent.png, and a non-charging 80 gives 80percent.png. A
// non-charging negative level gives nobattery.png.
void MainDlg::ShowBatteryImage(int level, bool charging) {
  if (charging) {
    SetBkImage("electric_quantity", fmt::sprintf("file='charge%dpercent.png'", level));
  } else if (level >= 0) {
    SetBkImage("electric_quantity", fmt::sprintf("file='%dpercent.png'", level));
  } else {
    SetBkImage("electric_quantity", "file='nobattery.png'");
  }
}

void MainDlg::OnBatteryLow() { ShowPopup({.title = "电量较低", .tips1 = "为确保正常使用，请接入外部电源。"}); }

// The recording is stopped before the count-down. Shutting down then depends on battery_empty_
// once ShowPopup returns.
void MainDlg::OnBatteryEmpty() {
  DoStopRecording();
  ShowPopup({.title = "电量过低",
             .tips1 = "请接入外部电源。",
             .tips2 = "为保护系统数据，设备将在10秒后关闭。",
             .count_down_seconds = 10});
  // External power that came back during the count-down cleared the flag.
  if (battery_empty_) services_->ShutdownSystem();
}

// stopping_ stays set until OnRecordStopped, so a run that is still stopping counts as active.
bool MainDlg::IsRunActive() { return stopping_.load() || IsDeviceRecording(); }

void MainDlg::ShowStoppingBeforeShutdown(const char* text) {
  if (!stopping_.load()) return;  // the stop was refused (or the run ended): nothing to wait for
  ModalMessageDlg dialog(text);
  dialog.set_main_dlg(this);
  dialog.DoModal(hwnd_);
}

// A press while the question is still open returns at once. With no run active, the key shuts down
// without asking.
void MainDlg::OnPowerKey() {
  if (power_dialog_open_) return;
  power_dialog_open_ = true;
  if (IsRunActive()) {
    // The flag is cleared before asking, so an ESC answer leaves no shutdown waiting for the run's
    // end.
    power_shutdown_pending_ = false;
    // The run may have ended while the question was open: then it no longer says the device
    // runs (OnRecordStopped), OK shuts down at once, and no flag is left for a later, unrelated
    // stop.
    const int answer =
        ShowPopup({.title = "关机", .tips1 = "设备正在运行，确认关闭？", .message = kOkOrEscMarkup}, &power_question_);
    // Answer 1 is OK. ActAfterRun checks the run again, so a run that ended while the question was
    // open shuts down at once.
    if (answer == 1) {
      ActAfterRun(&power_shutdown_pending_, "正在停止设备，即将关机", &MainDlgServices::ShutdownSystem);
    }
  } else {
    power_shutdown_pending_ = false;
    services_->ShutdownSystem();
  }
  power_dialog_open_ = false;
}

// With a run active, the flag is set, a stop is asked and the wait dialog shows. OnRecordStopped
// then calls RunPendingActions, which runs the action once the writer has ended. If
// DoStopRecording fails, it clears every pending flag and stopping_ stays false, so no wait dialog
// shows. If a stop was already under way, the flag stays set and the dialog shows.
void MainDlg::ActAfterRun(bool* pending, const char* wait_text, void (MainDlgServices::*action)()) {
  if (IsRunActive()) {
    *pending = true;
    DoStopRecording();
    ShowStoppingBeforeShutdown(wait_text);
  } else {
    *pending = false;
    (services_.get()->*action)();
  }
}

void MainDlg::OnUpdateAccepted() {
  ActAfterRun(&update_pending_, "正在停止设备，即将升级", &MainDlgServices::UpdateSoftware);
}

// Any answer but OK returns with nothing left pending.
void MainDlg::OnFpgaUpdated() {
  if (ShowPopup({.title = "重启",
                 .tips1 = "FPGA升级完成，重启设备生效。",
                 .tips2 = "是否重启设备？",
                 .message = kOkOrEscMarkup}) != 1) {
    return;
  }
  ActAfterRun(&fpga_shutdown_pending_, "正在停止设备，即将关机", &MainDlgServices::ShutdownSystem);
}

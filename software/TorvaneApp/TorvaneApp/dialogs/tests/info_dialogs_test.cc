// The version, date-time, run-time and about dialogs on their own skins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/dialogs/app_version_setting.h"
#include "TorvaneApp/TorvaneApp/dialogs/datetime_info_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/device_rt_info.h"
#include "TorvaneApp/TorvaneApp/dialogs/popup_message_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/tests/dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/dialogs/wait_modal_message_dlg.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "platform/os/local_time.h"
#include "platform/os/process.h"
#include "platform/os/registry.h"
#include "platform/os/settings.h"
#include "platform/os/testing/temp_machine_folder.h"
#include "platform/os/tick.h"

namespace {

using dialog_testing::DialogTest;

// The dialog object behind a window of this thread.
template <typename Dialog>
Dialog* DialogOf(skin::HWND window) {
  // Reads the pointer kept in the window's user data. dynamic_cast yields null when the window
  // belongs to another class, which the callers catch with ASSERT_NE.
  return dynamic_cast<Dialog*>(
      reinterpret_cast<skin::CWindowWnd*>(skin::GetWindowLongPtr(window, skin::GWLP_USERDATA)));
}

class InfoDialogsTest : public DialogTest {
 protected:
  // The program's skins in a resource folder of the test's own, which is also the program
  // folder (the FPGA image and its updater live there).
  InfoDialogsTest() {
    // Points resources at the real program folder and installs the stub device first.
    UseProgramSkinsAndStubDevice();
    EXPECT_TRUE(folder_.CreateUniqueTempDir());
    // The copy still reads from the real program folder because the program folder is redirected
    // only two lines later; swapping the order would make it copy from the empty temp folder.
    EXPECT_TRUE(base::CopyDirectory(os::GetProgramFolder() + "/skin", folder_.path() + "/skin", true));
    // Resources and the program folder now both point at the temp folder, so the image and updater
    // written by the tests are the ones the dialogs find.
    skin::CPaintManagerUI::SetResourcePath(folder_.path() + "/");
    os::SetProgramFolderForTesting(folder_.path());
  }
  ~InfoDialogsTest() override { os::SetProgramFolderForTesting(""); }

  void WriteImage(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(base::WriteFile(folder_.path() + "/PelmarFPGA.bin", reinterpret_cast<const char*>(bytes.data()),
                              static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
  }
  void WriteUpdater(const std::string& body) {
    const std::string path = folder_.path() + "/Gatewright";
    const std::string text = "#!/bin/sh\n" + body + "\n";
    ASSERT_EQ(base::WriteFile(path, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    // Mode 0755 makes the script executable so the dialog can start it as the updater.
    chmod(path.c_str(), 0755);
  }
  static void PressKey(int key) { PostKey(key); }

  base::ScopedTempDir folder_;
};

// ---- Version ----

TEST_F(InfoDialogsTest, VersionTexts) {
  struct ImageCase {
    const char* name;
    std::vector<uint8_t> bytes;  // empty: no file
    const char* text;
    bool complete;
  } images[] = {
      {"whole header", {4, 0, 3, 0, 2, 0, 1, 0, 9, 9, 9, 9, 7}, "1.2.3.4", true},
      {"7 bytes: the missing byte counts as 0", {4, 0, 3, 0, 2, 0, 1}, "1.2.3.4", false},
      {"no file", {}, kUnknownVersion, false},
  };
  for (const ImageCase& c : images) {
    SCOPED_TRACE(c.name);
    // Deleting first keeps an earlier case's file out of the "no file" case.
    base::DeleteFile(folder_.path() + "/PelmarFPGA.bin", false);
    if (!c.bytes.empty()) WriteImage(c.bytes);
    // Starts at the opposite of the expected value, so the check below fails unless the call
    // writes it.
    bool complete = !c.complete;
    EXPECT_EQ(FpgaImageVersionText(folder_.path() + "/PelmarFPGA.bin", &complete), c.text);
    EXPECT_EQ(complete, c.complete);
  }
  EXPECT_EQ(DeviceVersionText(0x01020304), "1.2.3.4");
  EXPECT_EQ(DeviceVersionText(0xFF000A00), "255.0.10.0");
  // Six digits, a dash and four digits: 12345678 splits into 001234 and 5678, and 4000000000 into
  // 400000 and 0000.
  EXPECT_EQ(SerialNumberText(12345678), "001234-5678");
  EXPECT_EQ(SerialNumberText(4000000000u), "400000-0000");
  const char* editions[] = {"Pelmar-Basic", "Pelmar-Standard", "Pelmar-Pro", "Pelmar-Pro", "", ""};
  // Types 2 and 3 share one edition name; types 4 and 5 have none.
  for (uint32_t type = 0; type <= 5; ++type) EXPECT_EQ(EditionText(type), editions[type]) << type;
}

TEST_F(InfoDialogsTest, VersionDialogOffersTheUpgradeOnlyForAnotherWholeVersion) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;  // empty: no file
    bool info_fails;
    bool offered;
    const char* fpga_label;
  } cases[] = {
      {"same version", {4, 0, 3, 0, 2, 0, 1, 0, 0, 0, 0, 0}, false, false, "1.2.3.4"},
      {"another version", {5, 0, 3, 0, 2, 0, 1, 0, 0, 0, 0, 0}, false, true, "1.2.3.4"},
      {"a short file", {5, 0, 3, 0, 2, 0, 1}, false, false, "1.2.3.4"},
      {"no file", {}, false, false, "1.2.3.4"},
      {"the device cannot be asked", {5, 0, 3, 0, 2, 0, 1, 0, 0, 0, 0, 0}, true, false, "--"},
  };
  device_.info.device_type = 1;
  device_.info.serial_no = 12345678;
  device_.info.fpga_version = 0x01020304;
  device_.info.dsp_version = 0x00010203;
  const std::u16string program = u"1.0.0.7";
  // info was value-initialized, so the char16_t slots after the seven copied stay zero.
  program.copy(device_.info.app_version, program.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::DeleteFile(folder_.path() + "/PelmarFPGA.bin", false);
    if (!c.image.empty()) WriteImage(c.image);
    device_.info_fails = c.info_fails;
    // A new dialog per case: upgrade_offered is checked before DoModal, so the file and device
    // read at construction decide it.
    AppVersionSetting dialog;
    EXPECT_EQ(dialog.upgrade_offered(), c.offered);
    int result = -1;
    driver_.Then([&] { result = dialog.DoModal(main_); });
    driver_.ThenWhenWindow("AppVersionSetting", [&](skin::HWND) {
      EXPECT_EQ(TextOf(dialog, "fpga_version"), ColorFontText(c.fpga_label, 10, 0x00FFFFFF));
      EXPECT_EQ(TextOf(dialog, "serial_no"), ColorFontText(c.info_fails ? "--" : "001234-5678", 10, 0x00FFFFFF));
      EXPECT_EQ(TextOf(dialog, "app_version"), ColorFontText(c.info_fails ? "--" : "1.0.0.7", 10, 0x00FFFFFF));
      EXPECT_EQ(TextOf(dialog, "device_type"), ColorFontText(c.info_fails ? "--" : "Pelmar-Standard", 10, 0x00FFFFFF));
      EXPECT_EQ(VisibleOf(dialog, "button_fpga_upgrade"), c.offered);
      // When shown, the upgrade button is the one item the control manager counts; otherwise it
      // counts none.
      EXPECT_EQ(dialog.control_manager().CountItems(), c.offered ? 1 : 0);
      // OK ends DoModal with 1 and, as the last check shows, sends the main window one refresh
      // each time.
      PostKey(kPanelKeyOk);
    });
    EXPECT_TRUE(driver_.Run());
    EXPECT_EQ(result, 1);
  }
  // OK leaves the device refresh to the main window each time.
  EXPECT_EQ(main_log_.Count(main_, kRefreshMsg), static_cast<int>(std::size(cases)));
}

TEST_F(InfoDialogsTest, UpgradeAsksForARestartOnlyAfterAFinishedUpdate) {
  // A 12-byte image written once for every case; the dialog offers the upgrade from it, since the
  // Activate step below opens the update dialog.
  WriteImage({5, 0, 3, 0, 2, 0, 1, 0, 0, 0, 0, 0});
  device_.info.fpga_version = 0x01020304;
  struct Case {
    const char* name;
    const char* updater;  // null: leave the update dialog with Esc
    int restarts;
  } cases[] = {
      {"left with Esc", nullptr, 0},
      {"finished", "exit 0", 1},
      {"failed", "exit 2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so the count at the end sees only this case's messages.
    main_log_.seen.clear();
    // Each case with an updater replaces the previous case's script.
    if (c.updater != nullptr) WriteUpdater(c.updater);
    AppVersionSetting dialog;
    int result = -1;
    driver_.Then([&] { result = dialog.DoModal(main_); });
    driver_.ThenWhenWindow("AppVersionSetting",
                           [&](skin::HWND) { skin::PostMessage(Top(), kKeyDownMsg, kPanelKeyActivate, 0); });
    driver_.ThenWhenWindow("WaitModalMessageDlg", [&](skin::HWND window) {
      auto* wait = DialogOf<WaitModalMessageDlg>(window);
      ASSERT_NE(wait, nullptr);
      EXPECT_EQ(TextOf(*wait, "message_new_version"), "<f 0>可更新到版本：<c #008FFF>1.2.3.5</c></f>");
      PostKey(c.updater == nullptr ? kPanelKeyEsc : kPanelKeyOk);
    });
    if (c.updater != nullptr) {
      driver_.Then([&] {
        auto* wait = DialogOf<WaitModalMessageDlg>(Top());
        ASSERT_NE(wait, nullptr);
        ASSERT_NE(wait->updater_process(), nullptr);
        // Blocks the test thread until the updater exits, for up to 60 seconds, so its outcome is
        // settled before the later steps look for a popup or the version dialog.
        EXPECT_EQ(os::WaitForSingleObject(wait->updater_process(), 60000), os::WAIT_OBJECT_0);
      });
    }
    if (c.updater != nullptr && c.restarts == 0) {
      // A failed update shows a popup, which Esc dismisses before the version dialog is top again.
      driver_.ThenWhenWindow("PopupMessageDlg", [&](skin::HWND) { PostKey(kPanelKeyEsc); });
    }
    // Waits until the version dialog is top again, however the update dialog closed, then leaves
    // it with Esc so DoModal returns 2.
    driver_.ThenWhen([&] { return Top() == dialog.GetHWND(); }, "back in the version dialog",
                     [] { PostKey(kPanelKeyEsc); });
    EXPECT_TRUE(driver_.Run());
    EXPECT_EQ(result, 2);
    // Only the exit code 0 sends the main window the FPGA-updated message.
    EXPECT_EQ(main_log_.Count(main_, kFpgaUpdatedMsg), c.restarts);
  }
}

// ---- Date and time ----

class DateTimeTest : public InfoDialogsTest {
 protected:
  DateTimeTest() {
    // A fixed count of milliseconds as the time source, so every test sees the same clock.
    os::SetTimeSourceForTesting([] { return int64_t{1383643807} * 1000; });
  }
  ~DateTimeTest() override { os::SetTimeSourceForTesting(nullptr); }

  static void Show(DateTimeInfoDlg* dialog, const int (&values)[6]) {
    const char* names[] = {"date_year", "date_month", "date_day", "time_hour", "time_minute", "time_second"};
    // The year is padded to four digits, the other fields to two.
    for (int i = 0; i < 6; ++i) dialog->SetPaddedIntValue(kRichEditCtrlType, names[i], values[i], i == 0 ? 4 : 2, "");
  }
  static int ValueOf(DateTimeInfoDlg* dialog, const char* name) {
    int value = -1;
    // Gives -1, and a failed check, when the field cannot be read as a number.
    EXPECT_TRUE(dialog->GetIntValue(kRichEditCtrlType, name, &value, ""));
    return value;
  }

  os::testing::TempMachineFolder machine_;
};

TEST_F(DateTimeTest, FieldsStepWithinTheirRangesAndTheDayFollowsTheMonth) {
  struct Case {
    const char* name;
    int year, month, day;
    int field;  // index of the stepped field
    bool up;
    int want_year, want_month, want_day;
  } cases[] = {
      {"31 March 2024, month down", 2024, 3, 31, 1, false, 2024, 2, 29},
      {"31 March 2023, month down", 2023, 3, 31, 1, false, 2023, 2, 28},
      {"2000 is a leap year", 2000, 3, 31, 1, false, 2000, 2, 29},
      {"the year wraps from 2099", 2099, 5, 10, 0, true, 2000, 5, 10},
      {"29 February 2024, year up", 2024, 2, 29, 0, true, 2025, 2, 28},
      {"day 31 up wraps to 1", 2024, 1, 31, 2, true, 2024, 1, 1},
      {"day 1 down wraps to the month's count", 2024, 2, 1, 2, false, 2024, 2, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DateTimeInfoDlg dialog;
    int result = -1;
    driver_.Then([&] { result = dialog.DoModal(main_); });
    driver_.ThenWhenWindow("DateTimeInfoDlg", [&](skin::HWND) {
      Show(&dialog, {c.year, c.month, c.day, 12, 0, 0});
      // Focus starts on the year; each Next moves one field, so field 1 is the month and 2 the
      // day.
      for (int i = 0; i < c.field; ++i) PostKey(kPanelKeyNext);
      // Activate enters the field, Up or Down steps it, and a second Activate leaves it. The day
      // is then clamped to the month's length: 31 March 2024 with month down gives 29 February,
      // and in 2023 it gives 28.
      skin::PostMessage(Top(), kKeyDownMsg, kPanelKeyActivate, 0);
      PostKey(c.up ? kPanelKeyUp : kPanelKeyDown);
      skin::PostMessage(Top(), kKeyDownMsg, kPanelKeyActivate, 0);
    });
    driver_.Then([&] {
      EXPECT_EQ(ValueOf(&dialog, "date_year"), c.want_year);
      EXPECT_EQ(ValueOf(&dialog, "date_month"), c.want_month);
      EXPECT_EQ(ValueOf(&dialog, "date_day"), c.want_day);
      PostKey(kPanelKeyEsc);
    });
    EXPECT_TRUE(driver_.Run());
    EXPECT_EQ(result, 2);
  }
}

TEST_F(DateTimeTest, OkSetsTheClockOrReportsARefusal) {
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "refused");
    // This setting decides whether OK may set the clock.
    os::RegSetDword(os::Settings("Clock").key(), "SetTimeAllowed", allowed ? 1 : 0);
    os::SYSTEMTIME before{};
    os::GetLocalTime(&before);
    DateTimeInfoDlg dialog;
    int result = -1;
    bool notice = false;
    driver_.Then([&] { result = dialog.DoModal(main_); });
    driver_.ThenWhenWindow("DateTimeInfoDlg", [&](skin::HWND) {
      EXPECT_EQ(ValueOf(&dialog, "date_year"), before.wYear);  // the clock as it stands
      Show(&dialog, {2024, 2, 29, 23, 59, 58});
      PostKey(kPanelKeyOk);
    });
    if (!allowed) {
      // When refused, a popup must appear; Esc closes it and the dialog ends with 2.
      driver_.ThenWhenWindow("PopupMessageDlg", [&](skin::HWND window) {
        notice = true;
        EXPECT_EQ(DialogOf<PopupMessageDlg>(window)->title, "时间设置失败");
        PostKey(kPanelKeyEsc);
      });
    }
    EXPECT_TRUE(driver_.Run());
    EXPECT_EQ(result, allowed ? 1 : 2);
    EXPECT_EQ(notice, !allowed);
    os::SYSTEMTIME now{};
    os::GetLocalTime(&now);
    if (allowed) {
      EXPECT_EQ(std::vector<int>({now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond}),
                std::vector<int>({2024, 2, 29, 23, 59, 58}));
    } else {
      // The refused pass runs after the allowed one, which set the year to 2024, so a refused OK
      // must leave it there; reversing the loop's order would break this check.
      EXPECT_EQ(now.wYear, 2024);  // still the time set before
    }
  }
}

// ---- Run-time information ----

TEST_F(InfoDialogsTest, RunTimeTexts) {
  struct Battery {
    uint8_t valid, status;
    uint16_t system_mv, battery_mv;
    const char* state;
  } batteries[] = {
      {1, 2, 12000, 12300, "正在充电"}, {1, 1, 12000, 12300, "充电完成"}, {1, 3, 11800, 12300, "正在放电"},
      {1, 3, 12000, 0, "无电池"},       {1, 3, 12300, 12000, ""},         {0, 2, 12000, 12300, ""},
  };
  // Status 2 gives the charging text and 1 the charge-complete text. Status 3 gives the
  // discharging text with the system voltage below the battery's, and the no-battery text at 0 mV.
  // A system voltage at or above the battery's, or power_valid 0, gives an empty text.
  for (const Battery& b : batteries) {
    PowerReadings readings;
    readings.power_valid = b.valid;
    readings.charge_status = b.status;
    readings.system_mv = b.system_mv;
    readings.battery_mv = b.battery_mv;
    EXPECT_EQ(BatteryStateText(readings), b.state) << b.state;
  }
  // Millivolts to volts with two decimals: 11800 gives 11.80 V.
  EXPECT_EQ(VoltText(11800), "11.80 V");
  // In steps of 1/256 degree: -2560 / 256 = -10.0, and 6464 / 256 = 25.25 is shown as 25.2.
  EXPECT_EQ(TemperatureText(-2560), "-10.0 ℃");
  EXPECT_EQ(TemperatureText(6464), "25.2 ℃");
  EXPECT_EQ(RunTimeText(59), "00:00:59");
  // Seconds become h:m:s, plus a day count past one day: 90061 = 86400 + 3661 is one day and
  // 01:01:01.
  EXPECT_EQ(RunTimeText(90061), "01:01:01, 1" + ColorFontText("天", 8, 0x00FFFFFF));
  // Past the 32-bit tick's wrap (49.7 days) the count goes on.
  EXPECT_EQ(RunTimeText(uint64_t{60} * 86400 + 5), "00:00:05, 60" + ColorFontText("天", 8, 0x00FFFFFF));
}

TEST_F(InfoDialogsTest, RunTimeDialogFollowsTheReadingsAndTheClock) {
  uint64_t tick_ms = 90061000;
  // The dialog's run time comes from tick_ms, so advancing it moves the field; 90061000 ms is
  // 90061 s.
  os::ScopedTickSourceForTesting ticks([&] { return tick_ms; });
  // With empty readings the value fields show -- until a message brings new ones.
  DeviceRTInfo dialog(PowerReadings{});
  int result = -1;
  auto value = [](const std::string& text) { return ColorFontText(text, 10, 0x00FFFFFF); };
  driver_.Then([&] { result = dialog.DoModal(main_); });
  driver_.ThenWhenWindow("DeviceRTInfo", [&](skin::HWND) {
    EXPECT_EQ(TextOf(dialog, "sys_volt"), value("--"));
    EXPECT_EQ(TextOf(dialog, "x86_temp"), value("--"));
    EXPECT_EQ(TextOf(dialog, "run_time_stat"), value(RunTimeText(90061)));
    // wParam 3 is the charge status. lParam packs the system's 11800 mV into the high 16 bits and
    // the battery's 12300 mV into the low 16, the discharging row of RunTimeTexts.
    skin::PostMessage(Top(), kPowerInfoMsg, 3, (11800 << 16) | 12300);
    // wParam carries the value shown as sys_temp (-2560) and lParam the one shown as x86_temp
    // (6464).
    skin::PostMessage(Top(), kTemperatureMsg, static_cast<skin::WPARAM>(-2560), 6464);
    tick_ms += 1000;
  });
  // A run time of 90062 shows the dialog has refreshed after the 1000 ms tick; the power and
  // temperature messages posted earlier are checked in the same step.
  driver_.ThenWhen([&] { return TextOf(dialog, "run_time_stat") == value(RunTimeText(90062)); }, "the next tick",
                   [&] {
                     EXPECT_EQ(TextOf(dialog, "sys_volt"), value("11.80 V"));
                     EXPECT_EQ(TextOf(dialog, "bat_volt"), value("12.30 V"));
                     EXPECT_EQ(TextOf(dialog, "bat_status"), ColorFontText("正在放电", 20, 0x00BBBBBB));
                     EXPECT_EQ(TextOf(dialog, "sys_temp"), value("-10.0 ℃"));
                     EXPECT_EQ(TextOf(dialog, "x86_temp"), value("25.2 ℃"));
                     PostKey(kPanelKeyOk);
                   });
  EXPECT_TRUE(driver_.Run());
  EXPECT_EQ(result, 1);

  // result is reused, so Esc on the about dialog must set it to 2.
  AboutCompanyDlg about;
  driver_.Then([&] { result = about.DoModal(main_); });
  driver_.ThenWhenWindow("AboutCompanyDlg", [](skin::HWND) { PostKey(kPanelKeyEsc); });
  EXPECT_TRUE(driver_.Run());
  EXPECT_EQ(result, 2);
}

}  // namespace

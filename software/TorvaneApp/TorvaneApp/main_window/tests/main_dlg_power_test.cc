// The main window's recording control, battery and power handling and its periodic status
// work, over the device double and fake services.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneApp/TorvaneApp/main_window/tests/main_dlg_fixture.h"
#include "platform/toolkit/popup_control.h"

namespace {

using main_dlg_testing::MainDlgTest;

// One gibibyte, 2^30 bytes. Every disk figure and reserve below is a multiple of it, so 4 * kGiB
// is 4294967296 bytes.
constexpr uint64_t kGiB = 1ull << 30;

// Searches the popup notice log for a substring, so a notice matches even when its line holds more
// text. The fixture clears the log when it is built, and the looped tests clear it for each case,
// so an earlier notice cannot match here.
bool NoticeShown(const std::string& text) {
  for (const std::string& line : toolkit::GetPopupNoticeLog()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The free-space rule of a start.
TEST_F(MainDlgTest, AStartNeedsMoreThanTheReservedSpace) {
  // The rows sit on either side of the limit. One disk must have strictly more than 4 GiB free.
  // With two disks, a disk at exactly 2 GiB refuses the start even when the other has 500 GiB
  // free.
  struct Case {
    const char* name;
    uint64_t d_free;
    uint64_t e_free;  // 0: no second disk
    bool starts;
  } cases[] = {
      {"one disk, exactly 4 GiB", 4 * kGiB, 0, false},
      {"one disk, 4 GiB and a byte", 4 * kGiB + 1, 0, true},
      {"two disks, one at exactly 2 GiB", 2 * kGiB, 500 * kGiB, false},
      {"two disks, both above 2 GiB", 2 * kGiB + 1, 500 * kGiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // device_ and the notice log outlive each window, so every case starts from an idle device
    // that has made no starts and from an empty log.
    device_.starts = 0;
    device_.status = 2;
    toolkit::ClearPopupNoticeLog();
    if (c.e_free != 0) AddDisk('E', c.e_free, 1000 * kGiB);
    // D is set after AddDisk, which lists the drives again, so the window sees this case's figure
    // for D when it opens.
    ASSERT_TRUE(os::SetDiskSpaceForTesting('D', c.d_free, 100 * kGiB));
    Open();
    // The third soft key is kPanelKeyF1 + 2. On the root page it is the third entry of kTestMenu,
    // "device_run".
    Soft(3);
    Run();
    EXPECT_EQ(device_.starts, c.starts ? 1 : 0);
    EXPECT_EQ(NoticeShown("磁盘空间不足，开启采集失败"), !c.starts);
    // Draining the queue lets the window finish going away, so the next Open makes a fresh one.
    // Removing E and listing the drives again leaves the next case with D alone.
    skin::DestroyWindow(hwnd_);
    driver_.RunUntilIdle();
    std::filesystem::remove_all(std::filesystem::path(machine_.path()) / "E");
    os::SetMachineFolder(machine_.path());
  }
}

// The first press starts, the second stops, and StopRecord leaves the status at 0. The third press
// comes while stopping: it must start nothing and instead raise the modal wait.
TEST_F(MainDlgTest, RunPressedDuringAStopStartsNothingAndWaits) {
  Open();
  Soft(3);  // start
  Soft(3);  // stop: the device drains
  Soft(3);  // again, while stopping
  WhenWindow("ModalMessageDlg", [&](skin::HWND) {
    EXPECT_EQ(device_.starts, 1);
    EXPECT_TRUE(dlg_->IsStopping());
    // 2 is the status MainDevice starts with, the one an idle device reports. Setting it and
    // posting kRecordStoppedMsg stands in for the engine ending the run.
    device_.status = 2;
    skin::PostMessage(hwnd_, kRecordStoppedMsg, 0, 0);  // the engine's end of the run
  });
  Run();
  EXPECT_FALSE(dlg_->IsStopping());
  EXPECT_EQ(skin::FindWindow("ModalMessageDlg", nullptr), nullptr);
  EXPECT_EQ(device_.starts, 1);
}

TEST_F(MainDlgTest, AFailedDeviceStartEndsTheRunAndTheNextStartProceeds) {
  // StartRecord then returns 0 and leaves the status at 2, so the window finds an idle device
  // right after its start.
  device_.start_ok = false;
  Open();
  Soft(3);
  Then([&] {
    EXPECT_FALSE(dlg_->IsRecording());
    EXPECT_EQ(Count("request stop"), 1) << "the idle device ends the run at once";
    EXPECT_TRUE(NoticeShown("未知错误，请尝试重新启动设备"));
    // Start is allowed again before the second Soft(3) is handled, since the driver runs its steps
    // in order. The second start therefore succeeds and the counter reaches 2.
    device_.start_ok = true;
  });
  Soft(3);
  Run();
  EXPECT_EQ(device_.starts, 2);
  EXPECT_TRUE(dlg_->IsRecording());
}

TEST_F(MainDlgTest, ARemoteStartRunsOnTheWindowThread) {
  Open();
  bool answer = false;
  bool done = false;
  std::thread remote;
  // The thread is made inside a step so that dlg_ exists and the driver is already running the
  // window's message loop. StartRecording only returns once the window thread has answered.
  Then([&] { remote = std::thread([&] { answer = dlg_->StartRecording(); }); });
  // The condition is polled from a thread other than the window's, because the window thread must
  // stay free to run the start that the remote call handed it.
  driver_.ThenWhenOtherThread([&] { return device_.starts == 1; }, "the remote start", [&] {});
  Run();
  // The join comes after Run so that the remote call's answer and the window's state are both
  // settled before they are checked.
  remote.join();
  done = true;
  EXPECT_TRUE(done);
  EXPECT_TRUE(answer);
  EXPECT_TRUE(dlg_->IsRecording());
}

TEST_F(MainDlgTest, ARemoteStartTheWindowDidNotTakeInTimeNeverRuns) {
  Open();
  // The flag is atomic because the remote thread writes it while the loop below reads it on the
  // window thread.
  std::atomic<bool> answered{false};
  // answer starts true, so a false afterwards can only come from StartRecording.
  bool answer = true;
  std::thread remote;
  Then([&] {
    remote = std::thread([&] {
      answer = dlg_->StartRecording();
      answered = true;
    });
    // The window's thread is busy here while the caller's clock runs past its 5 s.
    for (int i = 0; i < 20000 && !answered; ++i) {
      // Each pass moves the fake clock a second while holding the window thread, so the remote
      // caller's wait runs out first. The 20000 passes of 1 ms bound the loop if no answer ever
      // comes.
      driver_.clock().Advance(base::TimeDelta::FromSeconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Run();
  remote.join();
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answer);
  EXPECT_EQ(device_.starts, 0) << "a start answered 0 ran afterwards";
  EXPECT_FALSE(dlg_->IsRecording());
}

// A remote start or stop while a dialog covers the window: the run key behind it shows the run's
// state at once, not only once the dialog has closed.
TEST_F(MainDlgTest, ARemoteStartAndStopUnderADialogShowOnTheRunKey) {
  Open();
  std::thread remote;
  // The low-battery popup covers the main window, and the whole test runs beneath it.
  Post(kBatteryLowMsg);
  WhenWindow("PopupMessageDlg", [&](skin::HWND) {
    EXPECT_EQ(KeyText(3), "运行");
    remote = std::thread([&] { dlg_->StartRecording(); });
  });
  driver_.ThenWhenOtherThread([&] { return device_.starts == 1; }, "the remote start",
                              [&] {
                                // The start counter reached 1 on the window thread. The join waits
                                // for the remote call to return before the key is read.
                                remote.join();
                                EXPECT_NE(skin::FindWindow("PopupMessageDlg", nullptr), nullptr);
                                EXPECT_EQ(KeyText(3), "停止");
                                remote = std::thread([&] { dlg_->StopRecording(); });
                              });
  driver_.ThenWhenOtherThread([&] { return device_.stops == 1; }, "the remote stop",
                              [&] {
                                remote.join();
                                // A stop the device has accepted is not yet the end of the run.
                                // Only kRecordStoppedMsg, posted next, brings back the idle label
                                // that the next step expects.
                                EXPECT_EQ(KeyText(3), "停止") << "until the run has ended";
                                skin::PostMessage(hwnd_, kRecordStoppedMsg, 0, 0);
                              });
  Then([&] {
    EXPECT_EQ(KeyText(3), "运行");
    // Closing the popup leaves nothing open, so Run can finish.
    KeyTo(skin::FindWindow("PopupMessageDlg", nullptr), kPanelKeyEsc);
  });
  Run();
}

// Battery levels: thresholds strictly below the voltage; never rising while discharging nor
// falling while charging.
TEST_F(MainDlgTest, BatteryLevelsFollowTheTables) {
  Open();
  Then([&] {
    // A threshold counts only when it is strictly below the voltage: 6801 clears the 10% threshold
    // of 6800, but 6800 itself does not.
    EXPECT_EQ(dlg_->DischargeLevel(6801), 10);
    EXPECT_EQ(dlg_->DischargeLevel(6800), 0);
  });
  Post(kPowerStatusMsg, 1, 0);  // charged: 100
  Then([&] {
    // 7100 falls from the charged 100 to 20. 7500 would give more, but while discharging the level
    // keeps its lower value. 7000 may still fall, to 10.
    EXPECT_EQ(dlg_->DischargeLevel(7100), 20);
    EXPECT_EQ(dlg_->DischargeLevel(7500), 20) << "does not rise while discharging";
    EXPECT_EQ(dlg_->DischargeLevel(7000), 10);
  });
  // lparam holds the system voltage in its high 16 bits and the battery voltage in its low 16, as
  // power_readings below confirms: 9000 and 8600.
  Post(kPowerStatusMsg, 2, (9000 << 16) | 8600);  // charging: 80
  Post(kPowerStatusMsg, 2, (9000 << 16) | 8400);  // 60 computed
  Then([&] {
    // The 8400 reading is kept in power_readings, but the level stays at 80 because it never falls
    // while charging. The picture shows that 80.
    EXPECT_EQ(dlg_->last_battery_level(), 80);
    EXPECT_EQ(Control("electric_quantity")->GetBkImage(), "file='charge80percent.png'");
    EXPECT_EQ(dlg_->power_readings().battery_mv, 8400);
    EXPECT_EQ(dlg_->power_readings().system_mv, 9000);
  });
  Run();
}

TEST_F(MainDlgTest, BatteryTablesTakeDefaultsForWhatIsMissing) {
  // percent100 of charge and percent20 of discharge are given. The discharge percent10 is not a
  // number, and everything else is missing.
  std::ofstream(std::filesystem::path(program_.path()) / "battery.xml")
      << "<battery><charge><percent100>9000</percent100></charge>"
         "<discharge><percent10>abc</percent10><percent20>7050</percent20></discharge></battery>";
  Open();
  Run();
  // The tables run from 100% downward. Index 0 of charge holds 100%, taken from the file. Index 5
  // of discharge holds 20% and index 6 holds 10%, which falls back to its default of 6800.
  EXPECT_EQ(dlg_->charge_table()[0], 9000);
  EXPECT_EQ(dlg_->charge_table()[1], 8700);
  EXPECT_EQ(dlg_->discharge_table()[5], 7050);
  EXPECT_EQ(dlg_->discharge_table()[6], 6800) << "not a number";
}

TEST_F(MainDlgTest, LowBatteryWarnsOnceAndAnEmptyOneShutsDownUnlessPowerReturns) {
  for (bool power_returns : {false, true}) {
    SCOPED_TRACE(power_returns);
    Open();
    // Two identical readings just above the 10% threshold are posted. Only one warning should come
    // of them.
    Post(kPowerStatusMsg, 3, (6000 << 16) | 6801);
    Post(kPowerStatusMsg, 3, (6000 << 16) | 6801);
    WhenWindow("PopupMessageDlg", [&](skin::HWND window) {
      EXPECT_EQ(Control("electric_quantity")->GetBkImage(), "file='10percent.png'");
      KeyTo(window, kPanelKeyEsc);
    });
    // 6800 is at the threshold, so the level becomes 0 and a count-down popup opens.
    Post(kPowerStatusMsg, 3, (6000 << 16) | 6800);
    WhenWindow("PopupMessageDlg", [&](skin::HWND) {
      // The count-down runs; external power may come back meanwhile.
      if (power_returns) skin::PostMessage(hwnd_, kPowerStatusMsg, 2, (9000 << 16) | 7600);
    });
    // The popup goes away either when the count-down runs out on the fake clock or when the window
    // cancels it after power comes back.
    driver_.ThenWhen([] { return skin::FindWindow("PopupMessageDlg", nullptr) == nullptr; }, "the count-down's end",
                     [] {});
    Run();
    EXPECT_EQ(Count("shutdown"), power_returns ? 0 : 1);
    skin::DestroyWindow(hwnd_);
    driver_.RunUntilIdle();
  }
}

TEST_F(MainDlgTest, ThePowerKeyShutsDownAtOnceWhenIdle) {
  Open();
  // When nothing is recording, no question is asked and ShutdownSystem is called at once.
  Post(kPowerKeyMsg);
  Run();
  EXPECT_EQ(Count("shutdown"), 1);
}

TEST_F(MainDlgTest, ThePowerKeyWhileRecordingAsksAndShutsDownAfterTheRun) {
  Open();
  Soft(3);  // recording
  Post(kPowerKeyMsg);
  // It is posted while the question is open, so it must not open a second one. The single
  // WhenWindow below handles the only popup.
  Post(kPowerKeyMsg);  // ignored while the question is open
  WhenWindow("PopupMessageDlg", [&](skin::HWND window) { KeyTo(window, kPanelKeyEsc); });
  driver_.ThenWhen([] { return skin::FindWindow("PopupMessageDlg", nullptr) == nullptr; }, "the answer",
                   [&] {
                     EXPECT_EQ(device_.stops, 0) << "Esc leaves it running";
                     EXPECT_EQ(Count("shutdown"), 0);
                   });
  Post(kPowerKeyMsg);
  // This time OK stops the device, and the shutdown is held until the run ends.
  WhenWindow("PopupMessageDlg", [&](skin::HWND window) { KeyTo(window, kPanelKeyOk); });
  WhenWindow("ModalMessageDlg", [&](skin::HWND) {
    EXPECT_EQ(device_.stops, 1);
    EXPECT_EQ(Count("shutdown"), 0) << "not before the run has ended";
    // The calls are cleared here, so the final check sees only what follows the end of the run, in
    // its order.
    calls_.clear();
    skin::PostMessage(hwnd_, kRecordStoppedMsg, 0, 0);
  });
  driver_.ThenWhen([] { return skin::FindWindow("ModalMessageDlg", nullptr) == nullptr; }, "the wait's end", [] {});
  Run();
  EXPECT_EQ(calls_, (std::vector<std::string>{"wait", "shutdown"})) << "the writer ends first";
}

// The run ends (a remote stop) while the power question is open: the question no longer says
// the device runs, OK shuts down at once, and nothing is left pending for the next, unrelated
// stop.
TEST_F(MainDlgTest, ThePowerKeyAnsweredAfterTheRunEndedShutsDownOnceAndAtOnce) {
  Open();
  Soft(3);  // recording
  Post(kPowerKeyMsg);
  skin::HWND question = nullptr;
  WhenWindow("PopupMessageDlg", [&](skin::HWND window) {
    question = window;
    // The question first mentions that the device is running. The run is then ended from outside
    // while the question is still open.
    EXPECT_NE(DialogText(window, "tips1").find("设备正在运行，确认关闭？"), std::string::npos);
    device_.status = 2;
    skin::PostMessage(hwnd_, kRecordStoppedMsg, 0, 0);
  });
  Then([&] {
    const std::string tips = DialogText(question, "tips1");
    EXPECT_NE(tips.find("确认关闭？"), std::string::npos) << tips;
    EXPECT_EQ(tips.find("设备正在运行"), std::string::npos) << tips;
    // The question's text has already been updated to the stopped case. OK must shut down
    // directly, without a modal wait for the run.
    KeyTo(question, kPanelKeyOk);
  });
  driver_.ThenWhen([] { return skin::FindWindow("PopupMessageDlg", nullptr) == nullptr; }, "the answer",
                   [&] {
                     EXPECT_EQ(Count("shutdown"), 1);
                     EXPECT_EQ(skin::FindWindow("ModalMessageDlg", nullptr), nullptr)
                         << "no wait for a run that has ended";
                     calls_.clear();
                   });
  // A new run is started and stopped here, and its end is posted. A shutdown left pending from the
  // question would show up in the count.
  Soft(3);
  Soft(3);
  Then([&] { skin::PostMessage(hwnd_, kRecordStoppedMsg, 0, 0); });
  Run();
  // There is exactly one stop, from 527. The first run ended through kRecordStoppedMsg without any
  // StopRecord call.
  EXPECT_EQ(device_.stops, 1);
  EXPECT_EQ(Count("shutdown"), 0);
}

TEST_F(MainDlgTest, AnAcceptedUpdateDuringAStopWaitsForItsEnd) {
  Open();
  Soft(3);
  Soft(3);  // stopping
  // The update comes while a stop is draining. It must wait behind the modal until
  // kRecordStoppedMsg arrives.
  Post(kUpdateAcceptedMsg);
  WhenWindow("ModalMessageDlg", [&](skin::HWND) {
    EXPECT_EQ(Count("update"), 0);
    skin::PostMessage(hwnd_, kRecordStoppedMsg, 0, 0);
  });
  driver_.ThenWhen([] { return skin::FindWindow("ModalMessageDlg", nullptr) == nullptr; }, "the wait's end", [] {});
  Run();
  EXPECT_EQ(Count("update"), 1);
}

TEST_F(MainDlgTest, AStopTheDeviceRefusesWaitsForNothingAndSaysSo) {
  Open();
  Soft(3);  // start
  Then([&] {
    ASSERT_TRUE(dlg_->IsDeviceRecording());
    // StopRecord now returns 0 and keeps the status at 4, so the device goes on recording.
    device_.stop_ok = false;
  });
  Post(kUpdateAcceptedMsg);
  Soft(3);  // the run key's stop, refused as well
  Then([&] {
    EXPECT_EQ(skin::FindWindow("ModalMessageDlg", nullptr), nullptr) << "a wait that nothing will end";
    // There are two refused stops, one from the accepted update and one from the run key. Neither
    // left a wait or a stopping state behind.
    EXPECT_EQ(device_.stops, 2);
    EXPECT_TRUE(dlg_->IsDeviceRecording());
    EXPECT_FALSE(dlg_->IsStopping());
    EXPECT_TRUE(NoticeShown("未知错误，请尝试重新启动设备"));
    // The update waited for the end of that run: a later stop does not start it.
    device_.stop_ok = true;
  });
  Soft(3);
  Then([&] { skin::PostMessage(hwnd_, kRecordStoppedMsg, 0, 0); });
  Run();
  EXPECT_EQ(Count("update"), 0);
}

// Every fifth status tick a channel that detects its rate takes the standard rate it measures.
TEST_F(MainDlgTest, AutomaticBitRatesSnapToTheStandardRate) {
  struct Case {
    unsigned measured;
    uint32_t rate;
  } cases[] = {{248000, 250000}, {240000, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.measured);
    device_.config.can[0].auto_baud = 1;
    device_.config.can[0].baud_rate = 100000;
    device_.config.wave[0].sample_rate = 1000000;  // 10 samples a bit
    device_.measured[0] = c.measured;
    device_.sets.clear();
    Open();
    base::TimeTicks start;
    Then([&] {
      start = driver_.clock().NowTicks();
      // The start applied the configuration file; the test's channel comes after it.
      device_.config.can[0].auto_baud = 1;
      device_.config.can[0].baud_rate = 100000;
      device_.config.wave[0].sample_rate = 1000000;
      device_.sets.clear();
    });
    // More than 1100 ms pass on the fake clock, which the test takes as reaching the fifth status
    // tick.
    driver_.ThenWhen([&] { return driver_.clock().NowTicks() - start > base::TimeDelta::FromMilliseconds(1100); },
                     "a second of status ticks", [] {});
    Run();
    // Packed record fields compared as values.
    const uint32_t rate = device_.config.can[0].baud_rate;
    const uint32_t sample_rate = device_.config.wave[0].sample_rate;
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(device_.sets.empty(), c.rate == 100000) << "written only on a change";
    if (c.rate == 250000) {
      // The sample rate keeps 10 samples per bit: 250000 × 10 = 2500000, as 100000 × 10 was
      // 1000000.
      EXPECT_EQ(sample_rate, 2500000u);
    }
    skin::DestroyWindow(hwnd_);
    driver_.RunUntilIdle();
  }
}

TEST_F(MainDlgTest, DiskCapacityKeepsTheReserveOutOfSight) {
  // Free space is just under the 4 GiB reserve, so the free figure shows 0KB. The total shows 10 −
  // 4 = 6 GB.
  ASSERT_TRUE(os::SetDiskSpaceForTesting('D', 4 * kGiB - 100 * (1ull << 20), 10 * kGiB));
  Open();
  Then([&] { EXPECT_EQ(Text("disk_storage_capacity"), "0KB/6GB"); });
  // The check at the start found the disk full.
  WhenWindow("PopupMessageDlg", [&](skin::HWND window) { KeyTo(window, kPanelKeyEsc); });
  Run();
  auto* progress = dynamic_cast<skin::CProgressUI*>(Control("disk_progress"));
  ASSERT_NE(progress, nullptr);
  // Used space is 10 GiB − (4 GiB − 100 MiB) = 6 GiB + 100 MiB, about 60.98% of the 10 GiB total,
  // shown as 61. The bar is not red below 90.
  EXPECT_EQ(progress->GetValue(), 61);
  EXPECT_EQ(progress->GetForeImage(), "disk_capacity_foreground.png");
}

TEST_F(MainDlgTest, RefusedStartsReportTheirCause) {
  struct Case {
    const char* name;
    bool ready;
    bool project;
    const char* title;  // of the notice that follows
  } cases[] = {
      {"device not ready", false, true, "错误提示"},
      {"no project", true, false, "磁盘已满"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ready = c.ready;
    services_project_ok_ = c.project;
    Open();
    Soft(3);
    WhenWindow("PopupMessageDlg", [&](skin::HWND window) {
      EXPECT_NE(DialogText(window, "title").find(c.title), std::string::npos);
      KeyTo(window, kPanelKeyEsc);
    });
    Run();
    EXPECT_EQ(device_.starts, 0);
    skin::DestroyWindow(hwnd_);
    driver_.RunUntilIdle();
  }
}

TEST_F(MainDlgTest, DeviceErrorCodesHaveTheirTexts) {
  struct Case {
    unsigned code;
    const char* text;
  } cases[] = {{1, "DSP未能正常运行"}, {4, "FPGA未能正常加载"}, {7, "未知错误"}};
  Open();
  for (const Case& c : cases) {
    Post(kDeviceErrorMsg, c.code);
    // The case is copied into the step, so each step keeps its own code after the loop has moved
    // on.
    WhenWindow("PopupMessageDlg", [&, c](skin::HWND window) {
      EXPECT_NE(DialogText(window, "tips1").find(c.text), std::string::npos) << c.code;
      KeyTo(window, kPanelKeyEsc);
    });
    // Each popup is closed before the next code is posted, so the WhenWindow after it matches the
    // new notice rather than the old one.
    driver_.ThenWhen([] { return skin::FindWindow("PopupMessageDlg", nullptr) == nullptr; }, "closed", [] {});
  }
  Run();
}

TEST_F(MainDlgTest, ASecondDiskFullShowsNoSecondNotice) {
  Open();
  Soft(3);
  Post(kDiskFullMsg);
  WhenWindow("PopupMessageDlg", [&](skin::HWND window) {
    // Emptying the capacity text makes the refresh, posted after the second disk-full, the sign
    // that both messages have been handled in order.
    Control("disk_storage_capacity")->SetText("");
    skin::PostMessage(hwnd_, kDiskFullMsg, 0, 0);
    skin::PostMessage(hwnd_, kDeviceNotifyMsg, kRefreshProjects, 0);  // handled after the second
    driver_.ThenWhen([&] { return !Text("disk_storage_capacity").empty(); }, "the second notice handled",
                     [window] {
                       EXPECT_EQ(WindowStack::GetInstance()->Top(), window) << "no second notice over the first";
                       KeyTo(window, kPanelKeyEsc);
                     });
  });
  Run();
  // Only the first disk-full stopped the run. The second one neither stopped it again nor opened a
  // notice.
  EXPECT_EQ(device_.stops, 1);
}

TEST_F(MainDlgTest, SharingStartsWhatDoesNotRunAndStopsWhatRuns) {
  // The network service fails on the window's start, while the USB service starts.
  Open(/*net_starts=*/false);
  Soft(5);
  Soft(3);  // system
  // With sharing off, the toggle turns it on. It retries only the service that is not running, and
  // sharing stays off because the network start fails again.
  Soft(1);  // sharing on: only the network service is tried again
  Then([&] {
    EXPECT_EQ(Count("net start"), 2);
    EXPECT_EQ(Count("usb start"), 1);
    EXPECT_FALSE(dlg_->network_sharing());
  });
  Run();
}

TEST_F(MainDlgTest, SharingTogglesBothServices) {
  Open();
  Soft(5);
  Soft(3);
  Soft(1);  // off
  Then([&] {
    EXPECT_EQ(Count("net stop"), 1);
    EXPECT_EQ(Count("usb stop"), 1);
    // Turning sharing off stops both services and shows the disabled picture. The next toggle
    // starts both again.
    EXPECT_EQ(Control("network_service_status")->GetBkImage(), "file='network_sharing_disabled.png' mask='0xffffffff'");
  });
  Soft(1);  // on
  Then([&] {
    EXPECT_EQ(Count("net start"), 2);
    EXPECT_EQ(Count("usb start"), 2);
    EXPECT_TRUE(dlg_->network_sharing());
  });
  Run();
}

TEST_F(MainDlgTest, DiskSpaceOfSeveralDisksCountsTheSmallestFreeOnEach) {
  ASSERT_TRUE(os::SetDiskSpaceForTesting('D', 100 * kGiB, 200 * kGiB));
  AddDisk('E', 10 * kGiB, 50 * kGiB);
  // D is set again after AddDisk has listed the drives anew, so the window sees D's figure at 100
  // GiB.
  ASSERT_TRUE(os::SetDiskSpaceForTesting('D', 100 * kGiB, 200 * kGiB));
  Open();
  Run();
  // Free: two disks of at least 10 GiB; 4 GiB of each figure kept in reserve.
  EXPECT_EQ(Text("disk_storage_capacity"), "16GB/246GB");
}

TEST_F(MainDlgTest, NinetyPercentUsedShowsRed) {
  ASSERT_TRUE(os::SetDiskSpaceForTesting('D', 10 * kGiB, 100 * kGiB));
  Open();
  Run();
  auto* progress = dynamic_cast<skin::CProgressUI*>(Control("disk_progress"));
  ASSERT_NE(progress, nullptr);
  // 10 GiB free of 100 means 90% used, and at 90 the bar turns red.
  EXPECT_EQ(progress->GetValue(), 90);
  EXPECT_EQ(progress->GetForeImage(), "disk_capacity_foreground_red.png");
}

// While recording: the quota every third second, the device picture every 400 ms.
TEST_F(MainDlgTest, RecordingTimersCheckTheQuotaAndAnimate) {
  Open();
  Soft(3);
  base::TimeTicks start;
  std::vector<std::string> frames;
  Then([&] {
    start = driver_.clock().NowTicks();
    // The disk drops to 1 byte under the reserve after the start, so only a later quota check can
    // find it full.
    ASSERT_TRUE(os::SetDiskSpaceForTesting('D', 4 * kGiB - 1, 100 * kGiB));
  });
  driver_.ThenWhen(
      [&] {
        const std::string image = Control("device_status")->GetBkImage();
        // The device picture is sampled on every poll and a new entry is kept only when it
        // changes. This gives one frame per change of the 400 ms animation.
        if (frames.empty() || frames.back() != image) frames.push_back(image);
        // 2.8 s: a status tick, before the third second's.
        return driver_.clock().NowTicks() - start >= base::TimeDelta::FromMilliseconds(2800);
      },
      "nearly three seconds", [&] { EXPECT_EQ(device_.stops, 0) << "two ticks: no check yet"; });
  WhenWindow("PopupMessageDlg", [&](skin::HWND window) {
    EXPECT_EQ(device_.stops, 1) << "the third tick found the disk full";
    KeyTo(window, kPanelKeyEsc);
  });
  Run();
  // The frames alternate between the two pictures, starting on the first.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0], "file='device_started1.png' mask='0xffffffff'");
  EXPECT_EQ(frames[1], "file='device_started2.png' mask='0xffffffff'");
  EXPECT_EQ(frames[2], "file='device_started1.png' mask='0xffffffff'");
}

}  // namespace

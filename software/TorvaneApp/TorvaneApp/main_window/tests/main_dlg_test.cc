// The main window on its own skin, over a device double and fake services, driven by posted
// panel keys on the skin engine's fake clock.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/config/init_config.h"
#include "TorvaneApp/TorvaneApp/dialogs/config_failure_notice.h"
#include "TorvaneApp/TorvaneApp/main_window/tests/main_dlg_fixture.h"
#include "busforge/sample_ratio.h"
#include "platform/skin/tests/drawing_fixture.h"

namespace {

using main_dlg_testing::MainDlgTest;

// A logo entry leaves the button's own text empty and shows a label with a picture, while a plain
// entry puts its text on the button and hides both. The label and picture tops show where the
// picture sits.
TEST_F(MainDlgTest, SoftKeysShowBlankPlainAndLogoEntries) {
  struct Row {
    int key;
    bool enabled;
    std::string button_text;
    bool label_shown;
    std::string label_text;
    int label_top, image_top;  // when shown
  };
  // Keys 1 to 5 map to controls ending in f1 to f5, and each label and its picture are expected to
  // be shown or hidden together.
  auto check = [this](const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.key);
      const std::string n = std::to_string(row.key);
      EXPECT_EQ(Control("button_f" + n)->IsEnabled(), row.enabled);
      EXPECT_EQ(Text("button_f" + n), row.button_text);
      skin::CControlUI* label = Control("button_control_text_f" + n);
      skin::CControlUI* image = Control("button_control_img_f" + n);
      EXPECT_EQ(label->IsVisible(), row.label_shown);
      EXPECT_EQ(image->IsVisible(), row.label_shown);
      // Hidden rows skip the position checks, so their tops are never compared.
      if (!row.label_shown) continue;
      EXPECT_EQ(label->GetText(), row.label_text);
      EXPECT_EQ(label->GetFixedXY().top, row.label_top);
      EXPECT_EQ(image->GetFixedXY().top, row.image_top);
    }
  };
  // The steps queued by Open, Soft and Then run in order only when Run is called at the end.
  Open();
  Then([&] {
    check({{1, true, "", true, ">>主页", 41, 7},  // picture above the label
           {2, true, "", true, "通道", 7, 41},    // below
           {3, true, "运行", false, "", 0, 0},
           {4, true, "", true, "配置<n><c #007fe939><f 15>(CH1)</f></c>", 41, 7},
           {5, true, "后一页", false, "", 0, 0}});
  });
  // Key 5 turns to the next page, where keys 4 and 5 are disabled and show nothing.
  Soft(5);
  Then([&] { check({{4, false, "", false, "", 0, 0}, {5, false, "", false, "", 0, 0}}); });
  Run();
}

TEST_F(MainDlgTest, ProjectManagerWhileRecordingOnlyShowsTheNotice) {
  Open();
  Soft(5);
  // Status 4 is the recording state these tests use. It is set as a step so that it takes effect
  // after the page turn.
  Then([&] { device_.status = 4; });
  // Key 2 of the second page is the project manager, as in
  // TheProjectPageCountsTheFrontPanelInAndOut.
  Soft(2);
  Then([&] {
    // Exactly one popup notice must be logged, and both the menu and the page stay where they
    // were.
    const std::vector<std::string> log = toolkit::GetPopupNoticeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("设备正在运行，禁用工程管理"), std::string::npos);
    EXPECT_EQ(KeyText(2), "工程") << "the menu stays";
    EXPECT_EQ(dlg_->current_page(), MainDlg::kMainPage);
  });
  Run();
  // Entering the project page records "client 1", so a count of zero means the refusal never got
  // that far.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "client 1"), 0);
}

TEST_F(MainDlgTest, SpaceWhileRecordingKeepsTheChannelSetAndShowsTheNotice) {
  Open();
  // The number of device sets is taken once recording is on, so the later checks count only what
  // the key itself sends.
  size_t sets = 0;
  Then([&] {
    device_.status = 4;
    sets = device_.sets.size();
  });
  // On the main page the activate key toggles the current channel, here channel 1.
  Key(kPanelKeyActivate);
  std::string notice;
  // The notice's title is read, and then Esc closes the notice.
  WhenWindow("PopupMessageDlg", [&](skin::HWND window) {
    notice = DialogText(window, "title");
    KeyTo(window, kPanelKeyEsc);
  });
  Then([&] {
    EXPECT_NE(notice.find(kConfigFailedText), std::string::npos) << notice;
    EXPECT_EQ(device_.sets.size(), sets) << "nothing reaches the device";
    EXPECT_EQ(device_.config.can[0].enable, 0);
  });
  // Idle again, the same key enables the channel.
  Then([&] { device_.status = 2; });
  // Back at status 2, the same key sends exactly one set and enables channel 1.
  Key(kPanelKeyActivate);
  Then([&] {
    EXPECT_EQ(device_.sets.size(), sets + 1);
    EXPECT_EQ(device_.config.can[0].enable, 1);
  });
  Run();
}

TEST_F(MainDlgTest, ChannelsWrapAndTheWaveformEntriesFollowTheChannelCount) {
  Open();
  Soft(4);  // config
  Soft(1);  // previous channel from the first
  Then([&] {
    // Going back from the first channel wraps to the last, index 7. Key 3 offers "启用" because that
    // channel is off.
    EXPECT_EQ(dlg_->current_channel(), 7);
    EXPECT_EQ(KeyText(3), "启用");
  });
  // Going forward from the last channel wraps back to index 0.
  Soft(2);
  Then([&] { EXPECT_EQ(dlg_->current_channel(), 0); });
  Soft(4);  // the second page: baudrate, samplerate, oscconfig
  Then([&] {
    EXPECT_TRUE(dlg_->IsSoftKeyEnabled(2));
    EXPECT_TRUE(dlg_->IsSoftKeyEnabled(3));
  });
  // Channel 5 (index 4) has no waveform channel.
  for (int i = 0; i < 4; ++i) Key(kPanelKeyDown);
  // Four Down presses step from index 0 to 4, past the four waveform channels. This disables keys
  // 2 and 3, while the baud-rate key 1 stays enabled.
  Then([&] {
    EXPECT_EQ(dlg_->current_channel(), 4);
    EXPECT_FALSE(dlg_->IsSoftKeyEnabled(2));
    EXPECT_FALSE(dlg_->IsSoftKeyEnabled(3));
    EXPECT_TRUE(dlg_->IsSoftKeyEnabled(1));
  });
  Run();
}

TEST_F(MainDlgTest, EntryTextsFollowTheDeviceAndTheWindow) {
  // The network service fails to start here, so the sharing key keeps offering to start it.
  Open(/*net_starts=*/false);
  Then([&] {
    EXPECT_EQ(KeyText(3), "运行");
    device_.status = 4;
    device_.config.can[0].enable = 1;  // after the start applied the configuration file
  });
  // A device notice with the device flag refreshes key 3 to "停止" from the new status.
  Post(kDeviceNotifyMsg, kRefreshDevice);
  Then([&] { EXPECT_EQ(KeyText(3), "停止"); });
  Soft(2);  // channel page
  Then([&] {
    EXPECT_EQ(KeyText(1), "主页");
    // The ">>" prefix marks the entry of the page being shown.
    EXPECT_EQ(KeyText(2), ">>通道");
  });
  Soft(4);
  Then([&] { EXPECT_EQ(KeyText(3), "禁用") << "channel 1 is enabled"; });
  Soft(3);  // configenable while recording: refused with the notice, the record stays
  WhenWindow("PopupMessageDlg", [&](skin::HWND window) { KeyTo(window, kPanelKeyEsc); });
  Then([&] {
    EXPECT_EQ(device_.config.can[0].enable, 1);
    EXPECT_EQ(KeyText(3), "禁用");
  });
  Soft(5);  // back
  Soft(5);  // next page
  Soft(3);  // system
  Then([&] { EXPECT_EQ(KeyText(1), "开启共享") << "the service did not start"; });
  // Pressing the key tries to start the service again. The attempt fails again, so the text stays.
  Soft(1);
  Then([&] { EXPECT_EQ(KeyText(1), "开启共享"); });
  Run();
  // There are two attempts: the one made when the window opened and the press of key 1.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "net start"), 2);
}

TEST_F(MainDlgTest, TheProjectPageCountsTheFrontPanelInAndOut) {
  // Each round enters the project page from the second page and leaves it with key 5.
  Open();
  for (int round = 0; round < 2; ++round) {
    Soft(5);
    Soft(2);
    Then([&] { EXPECT_EQ(dlg_->current_page(), MainDlg::kProjectPage); });
    Soft(5);  // back
    Then([&] { EXPECT_EQ(dlg_->current_page(), MainDlg::kMainPage); });
  }
  Run();
  std::vector<std::string> clients;
  // rfind at position 0 matches only calls that start with "client".
  for (const std::string& call : calls_) {
    if (call.rfind("client", 0) == 0) clients.push_back(call);
  }
  // Each entry sends "client 1" and each exit sends "client 0", so two rounds give four calls in
  // that alternating order.
  EXPECT_EQ(clients, (std::vector<std::string>{"client 1", "client 0", "client 1", "client 0"}));
}

TEST_F(MainDlgTest, AFunctionKeyLooksPressedUntilReleasedAndClicksOnce) {
  Open();
  // Only the key-down is posted, so the key stays held until the key-up below.
  Post(kKeyDownMsg, kPanelKeyF1 + 1);  // "channel", a logo entry
  Then([&] {
    // While the key is held, the label takes the pushed colour and the picture its pushed file.
    // The click waits for the release.
    EXPECT_EQ(Control("button_control_text_f2")->GetTextColor(), 0xFF41A6F8u);
    EXPECT_EQ(Control("button_control_img_f2")->GetBkImage(), "softkey_channel_pushed.png");
    EXPECT_EQ(dlg_->current_page(), MainDlg::kMainPage) << "no click before the release";
  });
  // The release performs the click, which opens the channel page and restores the normal colour
  // and picture.
  Post(kKeyUpMsg, kPanelKeyF1 + 1);
  Then([&] {
    EXPECT_EQ(dlg_->current_page(), MainDlg::kChannelPage);
    EXPECT_EQ(Control("button_control_text_f2")->GetTextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(Control("button_control_img_f2")->GetBkImage(), "softkey_channel.png");
  });
  // A logo key whose click leaves its page shows released when it comes back.
  Soft(4);  // config
  Soft(5);  // back
  // Key 4 left its page while pushed. When the page comes back, the key must not keep the pushed
  // colour.
  Then([&] { EXPECT_EQ(Control("button_control_text_f4")->GetTextColor(), 0xFFFFFFFFu); });
  Soft(3);  // device_run: one start
  Run();
  // One press of key 3 must give exactly one start.
  EXPECT_EQ(device_.starts, 1);
}

TEST_F(MainDlgTest, TheChannelKeyShowsTheWaveformViewOfAWaveformChannel) {
  Open();
  // Channel 1 gets an enabled waveform channel before the channel page opens.
  Then([&] { device_.config.wave[0].enable = 1; });
  Soft(2);  // "channel", on channel 1
  Then([&] {
    ASSERT_EQ(dlg_->current_page(), MainDlg::kChannelPage);
    ASSERT_NE(Control("frame_list"), nullptr);
    EXPECT_EQ(Control("frame_list")->GetFixedHeight(), 170) << "the shortened list of the waveform view";
  });
  Run();
}

TEST_F(MainDlgTest, AHeldDownKeyStepsEveryQuarterSecond) {
  // Each hold length gets a fresh window. The first step comes on the key-down and one more every
  // 250 ms held, so 0 ms gives channel 1, 260 ms gives 2, and 1100 ms gives 1 + 4 = 5, modulo the
  // eight channels.
  for (int held_ms : {0, 260, 1100}) {
    SCOPED_TRACE(held_ms);
    Open();
    base::TimeTicks down;
    Then([&] {
      // The hold is timed on the engine's fake clock from the moment the key-down is posted.
      down = driver_.clock().NowTicks();
      skin::PostMessage(hwnd_, kKeyDownMsg, kPanelKeyDown, 0);
    });
    // The key-up is posted only once the fake clock has moved the hold length past the key-down.
    driver_.ThenWhen([&] { return driver_.clock().NowTicks() - down >= base::TimeDelta::FromMilliseconds(held_ms); },
                     "the key held", [&] { skin::PostMessage(hwnd_, kKeyUpMsg, kPanelKeyDown, 0); });
    Run();
    EXPECT_EQ(dlg_->current_channel(), (1 + held_ms / 250) % 8);
    // The window is destroyed and the queue drained, so the next round's Open starts from channel
    // 0 again.
    skin::DestroyWindow(hwnd_);
    driver_.RunUntilIdle();
  }
}

TEST_F(MainDlgTest, AKeyReleasedIntoANoticeEndsTheRepeat) {
  Open();
  Then([&] {
    skin::PostMessage(hwnd_, kKeyDownMsg, kPanelKeyDown, 0);  // channel 2, repeating
    skin::PostMessage(hwnd_, kIpConflictMsg, 0, 0);           // a notice opens over the held key
  });
  int channel = -1;
  WhenWindow("PopupMessageDlg", [&](skin::HWND notice) {
    // The release goes to the window on top, as the key board sends it; then the notice closes.
    skin::PostMessage(notice, kKeyUpMsg, kPanelKeyDown, 0);
    KeyTo(notice, kPanelKeyEsc);
  });
  base::TimeTicks closed;
  // Once the notice is gone, the channel and the time are recorded as the base for the wait below.
  driver_.ThenWhen([] { return skin::FindWindow("PopupMessageDlg", nullptr) == nullptr; }, "the notice closed",
                   [&] {
                     channel = dlg_->current_channel();
                     closed = driver_.clock().NowTicks();
                   });
  // 1.1 s: four repeats, not a whole round of the eight channels.
  driver_.ThenWhen([&] { return driver_.clock().NowTicks() - closed >= base::TimeDelta::FromMilliseconds(1100); },
                   "a while after", [] {});
  Run();
  // The channel moved one step from index 0, taken on the key-down; any repeat after the release
  // would have moved it further.
  EXPECT_EQ(channel, 1);
  EXPECT_EQ(dlg_->current_channel(), channel) << "the channel kept stepping";
}

TEST_F(MainDlgTest, DeviceNoticesRefreshByTheFirstFlagOf1Then4Then2) {
  Open();
  // Recording status is set and the capacity text emptied, so a projects refresh would show up as
  // new text.
  Then([&] {
    device_.status = 4;
    Control("disk_storage_capacity")->SetText("");
  });
  // With the device and projects flags together, only the device refresh runs, so key 3 changes
  // but the capacity stays empty.
  Post(kDeviceNotifyMsg, kRefreshDevice | kRefreshProjects);
  Then([&] {
    EXPECT_EQ(KeyText(3), "停止");
    EXPECT_EQ(Text("disk_storage_capacity"), "") << "only the first flag counts";
  });
  // With the projects and network flags together, the projects refresh runs and fills the capacity
  // from the fake services.
  Post(kDeviceNotifyMsg, kRefreshProjects | kRefreshNetwork);
  Then([&] { EXPECT_EQ(Text("disk_storage_capacity"), "46GB/96GB"); });
  Run();
}

TEST_F(MainDlgTest, DaemonNoticesSetTheUsbIconAndThePointer) {
  // Reads the display counter without changing it. ShowCursor(1) returns the count after raising
  // it, so one less is the count before, and ShowCursor(0) lowers it back.
  auto display_count = [] {
    const int count = skin::ShowCursor(1) - 1;
    skin::ShowCursor(0);
    return count;
  };
  Open();
  // The pointer starts hidden, at a count of -1.
  Then([&] { EXPECT_EQ(display_count(), -1) << "no mouse: hidden"; });
  // Notice 4 shows the USB icon and 5 hides it. Notice 6 shows the pointer at 400, 240, and 7
  // hides it again.
  Post(kDaemonNoticeMsg, 4);
  Then([&] { EXPECT_TRUE(Control("usb_device")->IsVisible()); });
  Post(kDaemonNoticeMsg, 5);
  Then([&] { EXPECT_FALSE(Control("usb_device")->IsVisible()); });
  Post(kDaemonNoticeMsg, 6);
  Then([&] {
    EXPECT_EQ(display_count(), 0);
    skin::POINT at;
    skin::GetCursorPos(&at);
    EXPECT_EQ(at.x, 400);
    EXPECT_EQ(at.y, 240);
  });
  Post(kDaemonNoticeMsg, 7);
  Then([&] { EXPECT_EQ(display_count(), -1); });
  // The temperature message carries the system reading in wParam, here -640 cast through the
  // unsigned type and read back signed. The CPU reading travels in lParam.
  Post(kTemperatureMsg, static_cast<skin::WPARAM>(-640), 0x0A00);
  Then([&] {
    EXPECT_EQ(dlg_->power_readings().temperatures_valid, 1);
    EXPECT_EQ(dlg_->power_readings().system_temperature, -640);
    EXPECT_EQ(dlg_->power_readings().cpu_temperature, 0x0A00);
  });
  Run();
}

TEST_F(MainDlgTest, ConflictAndUpdateResultOpenTheirDialogs) {
  Open();
  Post(kIpConflictMsg);
  driver_.ThenWhenWindow("PopupMessageDlg", [&](skin::HWND) {
    // The notice opens above the main window, and Esc posted to it closes it.
    auto* top = WindowStack::GetInstance()->Top();
    EXPECT_NE(top, hwnd_);
    skin::PostMessage(top, kKeyDownMsg, kPanelKeyEsc, 0);
  });
  Post(kUpdateResultMsg);
  // The update result dialog closes on Ok. Afterwards the main window is on top of the stack
  // again.
  driver_.ThenWhenWindow("UpdateResultDlg",
                         [&](skin::HWND window) { skin::PostMessage(window, kKeyDownMsg, kPanelKeyOk, 0); });
  Run();
  EXPECT_EQ(WindowStack::GetInstance()->Top(), hwnd_);
}

TEST_F(MainDlgTest, QuitStopsTheRecordingAndTheServicesThenWaitsAndEndsTheLoop) {
  Open();
  Soft(3);  // start
  Then([&] {
    // The calls made by the start are dropped, so only the closing sequence is compared.
    calls_.clear();
    skin::PostMessage(hwnd_, skin::WM_CLOSE, 0, 0);
  });
  EXPECT_FALSE(driver_.Run()) << "WM_QUIT ends the loop";
  EXPECT_TRUE(driver_.quit());
  EXPECT_EQ(driver_.quit_code(), 0);
  EXPECT_FALSE(skin::IsWindow(hwnd_));
  EXPECT_EQ(device_.stops, 1);
  // Recording is stopped first, then the sharing and USB services, before the apply and the wait.
  // The device sees exactly one stop.
  EXPECT_EQ(calls_, (std::vector<std::string>{"request stop", "net stop", "usb stop", "applies", "wait"}));
}

TEST_F(MainDlgTest, QuitStopsTheUsbServiceWithoutSharing) {
  Open(/*net_starts=*/false);
  Then([&] {
    calls_.clear();
    skin::PostMessage(hwnd_, skin::WM_CLOSE, 0, 0);
  });
  EXPECT_FALSE(driver_.Run());
  // Without sharing or recording, only the USB stop, the apply and the wait remain, and the device
  // is never stopped.
  EXPECT_EQ(device_.stops, 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"usb stop", "applies", "wait"}));
}

// SIGTERM closes the main window whatever is open: the window goes while the handler that
// opened the dialog is still on the stack, and the object only after it returned.
TEST_F(MainDlgTest, ClosingWhileADialogIsOpen) {
  Open();
  Post(kIpConflictMsg);
  // The close is posted from within the notice's appearance, while the notice is still open.
  driver_.ThenWhenWindow("PopupMessageDlg", [&](skin::HWND) { skin::PostMessage(hwnd_, skin::WM_CLOSE, 0, 0); });
  EXPECT_FALSE(driver_.Run());
  EXPECT_TRUE(driver_.quit());
  EXPECT_FALSE(skin::IsWindow(hwnd_));
  // Once the loop ends, both the main window and the notice over it are gone.
  EXPECT_EQ(skin::FindWindow("PopupMessageDlg", nullptr), nullptr);
}

// A start-up file of an earlier build, or edited by hand, with two waveform channels on one input
// in each pair (CH1 takes both lines of its pair, CH4 both of its): it applies with the later
// channel's waveform input off (CH2, CH4), and init_config.xml, rewritten from the device, keeps
// the rest of it.
TEST_F(MainDlgTest, AStartUpFileWithTwoWaveformChannelsOnOneInputKeepsItsOtherSettings) {
  _PELMAR_CONFIG file{};
  // The file carries every section of the configuration.
  file.selector = kConfigSelectAll;
  const struct {
    uint8_t enable, term_res;
    uint16_t btr;
  } cans[] = {{0, 0, 0x1449}, {1, 1, 0x1441}, {1, 0, 0x1443}, {0, 0, 0x1447},
              {0, 0, 0x1449}, {1, 1, 0x1440}, {0, 0, 0x1C71}, {0, 0, 0x1449}};
  // Each channel's bit rate is derived from its timing register with BtrToBitRate, so the two
  // agree.
  for (int n = 0; n < 8; ++n) {
    file.can[n].enable = cans[n].enable;
    file.can[n].term_res = cans[n].term_res;
    file.can[n].btr = cans[n].btr;
    file.can[n].baud_rate = BtrToBitRate(cans[n].btr);
  }
  const struct {
    uint8_t enable, ratio, sense, trigger, mode;
  } waves[] = {{1, 50, 80, 1, 0}, {1, 20, 16, 2, 1}, {1, 10, 32, 0, 1}, {1, 100, 4, 3, 0}};
  for (int w = 0; w < 4; ++w) {
    _WAVE_CHNL_CONFIG& wave = file.wave[w];
    wave.enable = waves[w].enable;
    // The sample rate is derived from the channel's bit rate and a ratio, so each waveform channel
    // follows its own CAN channel.
    wave.sample_rate = GetSampleRate(file.can[w].baud_rate, waves[w].ratio);
    wave.canh_sense = wave.canl_sense = waves[w].sense;
    wave.canh_offset = 120;
    wave.canl_offset = 130;
    wave.trigger_mode = waves[w].trigger;
    wave.wave_mode = waves[w].mode;
  }
  // The clashing file goes into the machine folder, apart from the program folder's
  // init_config.xml that the start rewrites.
  const std::string clash = (std::filesystem::path(machine_.path()) / "init_config_clash.xml").string();
  ASSERT_TRUE(WriteInitConfig(file, clash));
  // Loads a file with TinyXML and reads it with ReadInitConfig into a zeroed configuration.
  auto read_file = [](const std::string& path) {
    _PELMAR_CONFIG config{};
    TiXmlDocument document(path.c_str());
    EXPECT_TRUE(document.LoadFile()) << path;
    EXPECT_TRUE(ReadInitConfig(&config, document.RootElement()));
    return config;
  };
  // The file as it reads, with the waveform inputs of CH2 and CH4 off.
  _PELMAR_CONFIG expected = read_file(clash);
  // Both waveform channels must be on as read, so turning them off below can only come from the
  // start-up apply.
  ASSERT_TRUE(expected.wave[1].enable != 0 && expected.wave[3].enable != 0);
  expected.wave[1].enable = 0;
  expected.wave[3].enable = 0;
  // Checks the four waveform switches and a few CAN values by name, then compares both arrays byte
  // for byte with the expectation.
  auto expect_records = [&](const _PELMAR_CONFIG& got, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(1, got.wave[0].enable);
    EXPECT_EQ(0, got.wave[1].enable);
    EXPECT_EQ(1, got.wave[2].enable);
    EXPECT_EQ(0, got.wave[3].enable);
    EXPECT_EQ(0x1441, got.can[1].btr);
    EXPECT_EQ(1, got.can[1].term_res);
    EXPECT_EQ(1, got.can[2].enable);
    EXPECT_EQ(0, memcmp(got.can, expected.can, sizeof expected.can)) << "every CAN setting of the file";
    EXPECT_EQ(0, memcmp(got.wave, expected.wave, sizeof expected.wave)) << "every waveform setting of the file";
  };

  // The start-up file is passed as --init, and the command line is set to just the program name
  // and that switch.
  const std::string init_switch = "--init=" + clash;
  const char* argv[] = {"TorvaneApp", init_switch.c_str()};
  base::CommandLine::ResetForTesting();  // a test before may have read an empty one
  ASSERT_TRUE(base::CommandLine::Init(2, argv));
  Open();
  Run();
  ASSERT_FALSE(device_.sets.empty()) << "the file reached the device";
  expect_records(device_.config, "device");
  // The program folder's init_config.xml must read back to the same records the device holds.
  expect_records(read_file((std::filesystem::path(program_.path()) / "init_config.xml").string()), "init_config.xml");
}

// A start-up file that cannot be read (a typo in --init, or not XML) gives the device the default
// configuration, which init_config.xml then holds; the log names the file.
class MainDlgUnreadableStartUpFileTest : public MainDlgTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MainDlgUnreadableStartUpFileTest, AppliesTheDefaultsAndSaysSo) {
  // The misspelt name gives a file that is missing, unless the parameter writes cut-short XML into
  // it.
  const std::filesystem::path file = std::filesystem::path(machine_.path()) / "init_confg.xml";
  if (GetParam()) std::ofstream(file) << "<root><chnl_enable_1>1</chnl_enable_1>";  // cut short
  _PELMAR_CONFIG defaults{};
  // The configuration read from a null element serves as the defaults.
  ASSERT_TRUE(ReadInitConfig(&defaults, nullptr));
  // The log is captured before the window opens, so a warning written at start-up is seen.
  logging::ScopedLogCapture log;
  const std::string init_switch = "--init=" + file.string();
  const char* argv[] = {"TorvaneApp", init_switch.c_str()};
  base::CommandLine::ResetForTesting();  // a test before may have read an empty one
  ASSERT_TRUE(base::CommandLine::Init(2, argv));
  Open();
  Run();
  ASSERT_FALSE(device_.sets.empty());
  EXPECT_EQ(0, memcmp(device_.config.can, defaults.can, sizeof defaults.can));
  TiXmlDocument saved((std::filesystem::path(program_.path()) / "init_config.xml").string().c_str());
  _PELMAR_CONFIG written{};
  EXPECT_TRUE(saved.LoadFile() && ReadInitConfig(&written, saved.RootElement()));
  EXPECT_EQ(0, memcmp(written.can, defaults.can, sizeof defaults.can)) << "init_config.xml holds the defaults";
  bool told = false;
  // Any single line that names the file and says the defaults were applied is enough.
  for (const std::string& line : log.lines()) {
    told = told || (line.find(file.string()) != std::string::npos &&
                    line.find("the default configuration was applied") != std::string::npos);
  }
  EXPECT_TRUE(told) << "no warning names the file";
}

// The parameter false leaves the file missing; true writes the unfinished XML.
INSTANTIATE_TEST_SUITE_P(MissingOrNotXml, MainDlgUnreadableStartUpFileTest, ::testing::Bool());

// With the switch "esc" (the bench launcher's), the host keyboard's Esc and the panel's Esc
// (Backspace on a PC keyboard) close the main window; without it neither does.
TEST_F(MainDlgTest, HostEscClosesOnlyWithTheSwitch) {
  ExpectEscClosesOnlyWithTheSwitch([&] { skin::SendMessage(hwnd_, skin::WM_KEYDOWN, skin::VK_ESCAPE, 0); });
}

TEST_F(MainDlgTest, PanelEscClosesOnlyWithTheSwitch) {
  ExpectEscClosesOnlyWithTheSwitch([&] { skin::SendMessage(hwnd_, kKeyDownMsg, kPanelKeyEsc, 0); });
}

// Drawn off-screen: every enabled soft key carries ink beyond its background.
class MainDlgDrawnTest : public MainDlgTest {
 protected:
  // The off-screen backend keeps the drawn pixels, so the tests can read them back.
  MainDlgDrawnTest() : MainDlgTest(std::make_shared<skin::OffscreenBackend>()) {}
  void ExpectHeaderClearOfTheEdge(const std::string& list);
};

TEST_F(MainDlgDrawnTest, EnabledSoftKeysHaveInk) {
  Open();
  Then([] {});
  Run();
  skin::Screen* screen = skin::CurrentThreadScreen();
  ASSERT_NE(screen, nullptr);
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    skin::CControlUI* button = Control("button_f" + std::to_string(n));
    ASSERT_TRUE(button->IsEnabled());
    const skin::RECT rect = button->GetPos();
    // The background is sampled one pixel inside the top-left corner. Every pixel of the button
    // that differs from it counts as ink, and more than 20 are required.
    const uint32_t background = screen->WindowPixelAt(hwnd_, rect.left + 1, rect.top + 1);
    int ink = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) ink += screen->WindowPixelAt(hwnd_, x, y) != background;
    }
    EXPECT_GT(ink, 20);
  }
}

// The list headers' first titles (序号) sit inside their columns, clear of the page's left edge.
void MainDlgDrawnTest::ExpectHeaderClearOfTheEdge(const std::string& list) {
  // The list's position is relative to the window, so the window's origin is added to reach the
  // screen coordinates that CountPixels reads.
  const skin::RECT page = Control(list)->GetPos();
  skin::RECT window;
  skin::GetWindowRect(hwnd_, &window);
  const skin::LONG left = window.left + page.left;
  const skin::LONG top = window.top + page.top;
  skin::Screen* screen = skin::CurrentThreadScreen();
  // The first 10 columns of the top 30 rows must hold no white. The band from 10 to 80 must hold
  // the title's white pixels, more than 20 of them.
  EXPECT_EQ(skin::testing::CountPixels(screen, {left, top, left + 10, top + 30}, skin::testing::IsWhite), 0);
  EXPECT_GT(skin::testing::CountPixels(screen, {left + 10, top, left + 80, top + 30}, skin::testing::IsWhite), 20);
}

TEST_F(MainDlgDrawnTest, TheProjectListHeaderIsClearOfTheEdge) {
  Open();
  // Key 5 and then key 2 open the project page, as in the project page test above.
  Soft(5);
  Soft(2);
  Run();
  ASSERT_EQ(dlg_->current_page(), MainDlg::kProjectPage);
  ExpectHeaderClearOfTheEdge("project_list");
}

TEST_F(MainDlgDrawnTest, TheChannelPageHeaderIsClearOfTheEdge) {
  Open();
  // Key 2 of the first page opens the channel page.
  Soft(2);
  Run();
  ASSERT_EQ(dlg_->current_page(), MainDlg::kChannelPage);
  ExpectHeaderClearOfTheEdge("frame_list");
}

}  // namespace

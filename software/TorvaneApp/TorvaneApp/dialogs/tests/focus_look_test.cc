// Drawn off-screen on the program's own skins: in every dialog whose focus the keys move, a
// focus move shows on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/dialogs/app_version_setting.h"
#include "TorvaneApp/TorvaneApp/dialogs/baudrate_info.h"
#include "TorvaneApp/TorvaneApp/dialogs/datetime_info_dlg.h"
#include "TorvaneApp/TorvaneApp/dialogs/network_config_info.h"
#include "TorvaneApp/TorvaneApp/dialogs/osc_config_info.h"
#include "TorvaneApp/TorvaneApp/dialogs/samplerate_info.h"
#include "TorvaneApp/TorvaneApp/dialogs/tests/config_dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/dialogs/user_define_event_setting.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "platform/base/file_util.h"
#include "platform/os/program_folder.h"

namespace {

// Returns the dialog's area as the composed screen shows it, row by row from its top-left corner.
// Two calls on the same window therefore compare like for like. Anything drawn over that area is
// part of the result.
std::vector<uint32_t> WindowPixels(skin::Screen* screen, skin::HWND window) {
  skin::RECT rect;
  skin::GetWindowRect(window, &rect);
  cairo_surface_t* composed = screen->Compose();
  std::vector<uint32_t> pixels;
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) pixels.push_back(skin::SurfacePixel(composed, x, y));
  }
  return pixels;
}

// Posts a key-down and then a key-up, the pair a panel key press makes, so the window's queue
// handles them in that order.
void PostKeyTo(skin::HWND window, int key) {
  skin::PostMessage(window, kKeyDownMsg, key, 0);
  skin::PostMessage(window, kKeyUpMsg, key, 0);
}

// Each case opens one dialog over the main window, takes its pixels, moves focus with Next and
// expects the next pixels to differ. Esc then closes the dialog so that the driver run ends before
// the next case.
TEST(FocusLookTest, AFocusMoveChangesPixelsInEveryDialog) {
  SKIP_DRAWING_UNDER_TSAN();
  config_testing::DrawnDialogs drawing;
  config_testing::ConfigDevice& device = drawing.device;
  // These values give the baud-rate and sample-rate dialogs filled-in fields to draw, so a focus
  // change has text and groups to land on.
  device.config.wave_chnl_count = 4;
  device.config.can[0].baud_rate = 100000;
  device.config.can[0].btr = 0x1449;
  device.config.wave[0].sample_rate = 10000000;
  device.config.wave[0].enable = 1;  // the waveform dialogs' groups are enabled with it
  const skin::HWND main = drawing.main;

  const skin::RECT anchor{700, 240, 800, 300};  // every dialog on the screen
  struct Case {
    const char* class_name;
    std::function<void()> run;  // DoModal of a dialog of that class
  };
  BaudrateInfo baudrate;
  SamplerateInfo samplerate;
  OscConfigInfo osc;
  UserDefineEventSetting events;
  DateTimeInfoDlg date;
  NetworkConfigInfo network;  // without an adapter: zeros, the same controls
  // Each lambda captures its dialog by reference, so the dialog objects above must outlive the
  // loop.
  const Case cases[] = {
      {"BaudrateInfo", [&] { baudrate.DoModal(main, &anchor); }},
      {"SamplerateInfo", [&] { samplerate.DoModal(main, &anchor); }},
      {"OscConfigInfo", [&] { osc.DoModal(main, &anchor); }},
      {"UserDefineEventSetting", [&] { events.DoModal(main, &anchor); }},
      {"DateTimeInfoDlg", [&] { date.DoModal(main, &anchor); }},
      {"NetworkConfigInfo", [&] { network.DoModal(main, &anchor); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_name);
    std::vector<uint32_t> before;
    skin::HWND dialog = nullptr;
    // The driver runs its steps in order: open the dialog, wait for a window of its class, then
    // take the second snapshot once the posted keys have been handled.
    drawing.driver().Then(c.run);
    drawing.driver().ThenWhenWindow(c.class_name, [&](skin::HWND window) {
      dialog = window;
      before = WindowPixels(drawing.screen(), window);
      PostKeyTo(window, kPanelKeyNext);
    });
    // Runs after the keys posted in the step before, so this snapshot should show the moved focus.
    drawing.driver().Then([&] {
      EXPECT_NE(before, WindowPixels(drawing.screen(), dialog)) << "the focus move is not seen";
      PostKeyTo(dialog, kPanelKeyEsc);
    });
    // Run is expected to report true, with every queued step having come about, e.g. the dialog's
    // window having opened.
    EXPECT_TRUE(drawing.driver().Run());
  }
}

// Dialogs stacked over one another stay apart: each one's edge is framed.
TEST(DialogFrameTest, DialogsAreFramedAtTheirEdges) {
  SKIP_DRAWING_UNDER_TSAN();
  config_testing::DrawnDialogs drawing;
  const skin::RECT anchor{700, 240, 800, 300};
  BaudrateInfo baudrate;  // a layout at the top of its skin
  DateTimeInfoDlg date;   // a plain container
  const struct {
    const char* class_name;
    std::function<void()> run;
  } cases[] = {
      {"BaudrateInfo", [&] { baudrate.DoModal(drawing.main, &anchor); }},
      {"DateTimeInfoDlg", [&] { date.DoModal(drawing.main, &anchor); }},
  };
  // The frame is matched by one exact pixel value; any other shade does not count.
  auto frame = [](uint32_t p) { return p == 0xFF828493u; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_name);
    drawing.driver().Then(c.run);
    drawing.driver().ThenWhenWindow(c.class_name, [&](skin::HWND window) {
      skin::RECT r;
      skin::GetWindowRect(window, &r);
      // Rows from y 480 down are left out, so height is the number of rows actually counted.
      const skin::LONG height = std::min<skin::LONG>(r.bottom, 480) - r.top;
      // The left strip is 2 pixels wide and so holds 2 × height pixels. More than height framed
      // pixels means more than half of the strip carries the frame; for 200 rows that is over 200
      // of 400.
      EXPECT_GT(skin::testing::CountPixels(drawing.screen(), {r.left, r.top, r.left + 2, r.top + height}, frame),
                height);
      // The same rule holds for the 2-row strip along the top edge, measured against the full
      // width.
      EXPECT_GT(skin::testing::CountPixels(drawing.screen(), {r.left, r.top, r.right, r.top + 2}, frame),
                r.right - r.left);
      PostKeyTo(window, kPanelKeyEsc);
    });
    EXPECT_TRUE(drawing.driver().Run());
  }
}

// The version dialog's FPGA upgrade button (offered for a newer image) has its text in its
// middle, clear of its left edge.
TEST(DialogFrameTest, TheUpgradeButtonTextIsCentred) {
  SKIP_DRAWING_UNDER_TSAN();
  config_testing::DrawnDialogs drawing;
  const char image[] = {5, 0, 3, 0, 2, 0, 1, 0, 0, 0, 0, 0};  // 1.2.3.5, not the board's
  // The image is written before the dialog is built, since the dialog settles on its upgrade offer
  // at construction; the ASSERT below checks that it did.
  ASSERT_EQ(base::WriteFile(os::GetProgramFolder() + "/PelmarFPGA.bin", image, sizeof(image)),
            static_cast<int>(sizeof(image)));
  AppVersionSetting dialog;
  ASSERT_TRUE(dialog.upgrade_offered());
  drawing.driver().Then([&] { dialog.DoModal(drawing.main); });
  drawing.driver().ThenWhenWindow("AppVersionSetting", [&](skin::HWND window) {
    skin::CControlUI* button = dialog.GetPaintManager().FindControl("button_fpga_upgrade");
    ASSERT_NE(button, nullptr);
    skin::RECT window_rect;
    skin::GetWindowRect(window, &window_rect);
    skin::RECT r = button->GetPos();
    // GetPos is relative to the dialog, so the window's screen origin is added before screen
    // pixels are counted. E.g. a button at x 10 in a window at x 700 starts at screen x 710.
    r = {r.left + window_rect.left, r.top + window_rect.top, r.right + window_rect.left, r.bottom + window_rect.top};
    const skin::LONG width = r.right - r.left;
    // No white text pixel may fall in the button's left quarter; for a width of 120 that is its
    // first 30 columns.
    EXPECT_EQ(skin::testing::CountPixels(drawing.screen(), {r.left, r.top, r.left + width / 4, r.bottom},
                                         skin::testing::IsWhite),
              0);
    // The middle half must hold more than 20 white pixels, so the test fails when the text is
    // missing, not only when it sits to the left.
    EXPECT_GT(skin::testing::CountPixels(drawing.screen(), {r.left + width / 4, r.top, r.right - width / 4, r.bottom},
                                         skin::testing::IsWhite),
              20);
    PostKeyTo(window, kPanelKeyEsc);
  });
  EXPECT_TRUE(drawing.driver().Run());
}

// The trigger-event dialog opened from the waveform dialog covers it across: nothing of the
// lower dialog shows beside the upper one.
TEST(DialogFrameTest, AStackedDialogHidesTheOneBelowItsWidth) {
  SKIP_DRAWING_UNDER_TSAN();
  config_testing::DrawnDialogs drawing;
  drawing.device.config.wave_chnl_count = 4;
  drawing.device.config.wave[0].enable = 1;
  const skin::RECT anchor{700, 240, 800, 300};
  SamplerateInfo samplerate;
  UserDefineEventSetting events;
  skin::HWND lower = nullptr;
  drawing.driver().Then([&] { samplerate.DoModal(drawing.main, &anchor); });
  drawing.driver().ThenWhenWindow("SamplerateInfo", [&](skin::HWND window) {
    lower = window;
    // The upper dialog opens inside the lower one's step, while the lower is still modal, so both
    // windows are on screen together.
    events.DoModal(drawing.main, &anchor);
  });
  drawing.driver().ThenWhenWindow("UserDefineEventSetting", [&](skin::HWND upper) {
    skin::RECT below, above;
    skin::GetWindowRect(lower, &below);
    skin::GetWindowRect(upper, &above);
    // Only the rows the two windows share are checked; the ASSERT ends the step if they do not
    // overlap.
    const skin::LONG top = std::max(below.top, above.top);
    const skin::LONG bottom = std::min(below.bottom, above.bottom);
    ASSERT_LT(top, bottom);
    // The lower dialog's labels are white: none of them left or right of the upper one.
    EXPECT_EQ(
        skin::testing::CountPixels(drawing.screen(), {below.left, top, above.left, bottom}, skin::testing::IsWhite), 0);
    EXPECT_EQ(
        skin::testing::CountPixels(drawing.screen(), {above.right, top, below.right, bottom}, skin::testing::IsWhite),
        0);
    // When this holds, the left strip checked above is empty, and the width check rests on the
    // strip right of the upper dialog.
    EXPECT_LE(above.left, below.left);
    PostKeyTo(upper, kPanelKeyEsc);
  });
  // Esc on the upper dialog brings the lower one back; this step waits for it and closes it too,
  // so that Run can finish.
  drawing.driver().ThenWhenWindow("SamplerateInfo", [&](skin::HWND window) { PostKeyTo(window, kPanelKeyEsc); });
  EXPECT_TRUE(drawing.driver().Run());
}

}  // namespace

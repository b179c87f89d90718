// The main page: what each row of the channel table shows, and where the highlight is drawn.
#include "TorvaneApp/TorvaneApp/main_window/main_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/config/init_config.h"
#include "TorvaneApp/TorvaneApp/main_window/tests/main_dlg_fixture.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"

namespace {

using main_dlg_testing::MainDlgTest;

// Channel 3 is the current one. Channel 1 has both CAN and waveform on, channel 2 only its
// waveform, channel 4 has its waveform off, and channel 6 lies beyond the four waveform channels.
TEST(MainInfoRowsTest, CellsFollowTheConfigurationAndCounts) {
  _PELMAR_CONFIG config{};
  config.can[0].enable = 1;
  config.can[0].baud_rate = 500000;
  config.wave[0].enable = 1;
  config.can[1].enable = 0;  // waveform on, CAN off
  config.wave[1].enable = 1;
  config.can[5].enable = 1;  // no waveform channel beyond the fourth
  config.wave[3].enable = 0;
  const uint64_t frames[8] = {1234567, 0, 0, 0, 0, 0, 0, 0};
  const uint64_t errors[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  // Frame and error counts are given per channel, and the last argument is the index of the
  // current channel.
  const std::vector<MainInfo::Row> rows = MainInfo::BuildRows(&config, frames, errors, 2);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_TRUE(rows[2].highlighted);
  EXPECT_EQ(StripMarkup(rows[2].label), "CH3");
  EXPECT_NE(rows[2].label.find("<f 19>"), std::string::npos) << "the current channel's label is larger";
  EXPECT_FALSE(rows[0].highlighted);
  // 500000 bit/s shows as "500 k", and the frame count uses the same grouping as FormatGrouped.
  EXPECT_EQ(StripMarkup(rows[0].bit_rate), "500 k");
  EXPECT_EQ(StripMarkup(rows[0].frames), FormatGrouped(1234567));
  EXPECT_EQ(StripMarkup(rows[0].errors), "3");
  EXPECT_EQ(StripMarkup(rows[0].state), "启用");
  EXPECT_EQ(rows[0].wave_image, "wave.png");
  // The state follows the CAN switch. Channel 2's waveform is on but its CAN is off, so it shows
  // "禁用" with the off waveform picture.
  EXPECT_EQ(StripMarkup(rows[1].state), "禁用");
  EXPECT_EQ(rows[1].wave_image, "wave_off.png");
  // There is no picture where the waveform channel is off or where there is none.
  EXPECT_EQ(rows[3].wave_image, "");
  EXPECT_EQ(rows[5].wave_image, "");
}

TEST(MainInfoRowsTest, AnUnreadableConfigurationLeavesOnlyTheLabels) {
  const uint64_t zero[8] = {};
  // A null configuration still yields a row per channel, each with only its label.
  const std::vector<MainInfo::Row> rows = MainInfo::BuildRows(nullptr, zero, zero, 0);
  for (const MainInfo::Row& row : rows) {
    EXPECT_FALSE(row.label.empty());
    EXPECT_TRUE(row.bit_rate.empty() && row.frames.empty() && row.errors.empty() && row.state.empty());
    EXPECT_TRUE(row.wave_image.empty());
  }
}

class MainInfoDrawnTest : public MainDlgTest {
 protected:
  MainInfoDrawnTest() : MainDlgTest(std::make_shared<skin::OffscreenBackend>()) {}

  // Pixels of the highlight's green in the channel column of row `channel` (0-based).
  int GreenIn(int channel) {
    // The page's position is relative to the window, which is how WindowPixelAt reads it.
    skin::CControlUI* page = Control("main_info");
    const skin::RECT pos = page->GetPos();
    skin::Screen* screen = skin::CurrentThreadScreen();
    int green = 0;
    // Rows are 48 pixels high, and the first 48 pixels lie above channel 0's row, so channel n's
    // row starts at 48 times n + 1. Columns 10 to 40 cover the channel label.
    const int top = pos.top + 48 * (channel + 1);
    for (int y = top; y < top + 48; ++y) {
      // Only exact matches of the highlight colour count.
      for (int x = pos.left + 10; x < pos.left + 40; ++x) green += screen->WindowPixelAt(hwnd_, x, y) == 0xFF39E97Fu;
    }
    return green;
  }
};

TEST_F(MainInfoDrawnTest, TheHighlightFollowsTheCurrentChannel) {
  Open();
  Then([&] {
    // At start, index 0 is highlighted and index 2 is not.
    EXPECT_GT(GreenIn(0), 50);
    EXPECT_EQ(GreenIn(2), 0);
  });
  // Two Down presses move the current channel, and the highlight with it, to index 2.
  Key(kPanelKeyDown);
  Key(kPanelKeyDown);
  Run();
  EXPECT_EQ(dlg_->current_channel(), 2);
  EXPECT_EQ(GreenIn(0), 0);
  EXPECT_GT(GreenIn(2), 50);
}

// The configuration file is applied after the first paint: the page shows it at once, not
// only after the next page change.
TEST_F(MainInfoDrawnTest, TheStartShowsTheAppliedConfiguration) {
  _PELMAR_CONFIG file{};
  // The file starts from the device's own configuration, so only channel 2 differs.
  device_.GetConfig(file);
  file.can[1].enable = 1;
  file.can[1].baud_rate = 500000;
  file.can[1].btr = 0x1C00;
  // The file is written as the program folder's init_config.xml, which the window applies when it
  // opens.
  ASSERT_TRUE(WriteInitConfig(file, (std::filesystem::path(program_.path()) / "init_config.xml").string()));
  auto page_pixels = [&] {
    const skin::RECT pos = Control("main_info")->GetPos();
    skin::RECT window;
    skin::GetWindowRect(hwnd_, &window);
    // The whole screen is composed, and the page area is read in screen coordinates.
    cairo_surface_t* composed = skin::CurrentThreadScreen()->Compose();
    std::vector<uint32_t> pixels;
    for (int y = window.top + pos.top; y < window.top + pos.bottom; ++y) {
      for (int x = window.left + pos.left; x < window.left + pos.right; ++x) {
        pixels.push_back(skin::SurfacePixel(composed, x, y));
      }
    }
    return pixels;
  };
  std::vector<uint32_t> at_start;
  Open();
  Then([&] {
    ASSERT_EQ(device_.config.can[1].enable, 1) << "the file was applied";
    at_start = page_pixels();
  });
  Soft(2);  // the channel page and back
  Soft(1);
  Run();
  EXPECT_EQ(dlg_->current_page(), MainDlg::kMainPage);
  // The page must look the same at start as after the round trip through the channel page.
  EXPECT_TRUE(at_start == page_pixels());
}

}  // namespace

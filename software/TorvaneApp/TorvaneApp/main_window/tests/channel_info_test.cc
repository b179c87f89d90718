// The channel page on its own, over made-up live data and a device double, with a
// canvas that records what they draw.
#include "TorvaneApp/TorvaneApp/main_window/channel_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/dialogs/tests/config_dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/main_window/tests/main_dlg_fixture.h"
#include "TorvaneApp/TorvaneApp/main_window/tests/page_fakes.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "busforge/can_error.h"
#include "busforge/can_wave_mgr.h"
#include "platform/base/at_exit.h"
#include "platform/os/program_folder.h"
#include "platform/skin/list.h"
#include "platform/skin/paint_manager.h"

namespace {

using page_testing::FakeHost;
using page_testing::FakeLiveData;
using page_testing::RecordingCanvas;

// An error-capture code with a text (0 is a correct frame).
uint8_t ErrorCode() {
  // Walks the codes by index until GetCode gives a negative value; the first non-zero code is
  // used, and 0 is returned when the table holds none.
  ICANError* table = GetCANError();
  for (int n = 0; table->GetCode(n) >= 0; ++n) {
    if (table->GetCode(n) != 0) return static_cast<uint8_t>(table->GetCode(n));
  }
  return 0;
}

class PageTest : public ::testing::Test {
 protected:
  // The device double serves every device call for the fixture's life and is removed in the
  // destructor, so no later test sees it.
  PageTest() { SetDeviceObjectForTesting(&device_); }
  ~PageTest() override { SetDeviceObjectForTesting(nullptr); }

  // Holds the at-exit callbacks registered during a test and runs them when the fixture goes.
  base::AtExitManager at_exit_;
  config_testing::ConfigDevice device_;
  FakeHost host_;
  FakeLiveData live_;
};

// ChannelInfo.

class ChannelInfoTest : public PageTest {
 protected:
  ChannelInfoTest() {
    // The program folder is the resource path so that "skin\Torvane\" resolves; it is reset after
    // the page is destroyed.
    skin::CPaintManagerUI::SetResourcePath(os::GetProgramFolder() + "/");
    manager_.SetSkinFolder("skin\\Torvane\\");
    page_ = std::make_unique<ChannelInfo>(&manager_, &host_);
    page_->set_live_data(&live_);
    Layout();
  }
  ~ChannelInfoTest() override {
    // The page goes before the resource path is cleared.
    page_.reset();
    skin::CPaintManagerUI::SetResourcePath("");
  }
  // A 702 by 440 area starting 40 pixels down.
  void Layout() { page_->SetPos({0, 40, 702, 480}); }
  // The waveform view on channel 0.
  void EnableWave() {
    // With four waveform channels, channel 0 is one of them; after UpdateLayout the page is laid
    // out again at the same position.
    device_.config.wave_chnl_count = 4;
    device_.config.wave[0].enable = 1;
    page_->UpdateLayout();
    Layout();
  }
  std::string Label(const std::string& name) {
    skin::CControlUI* control = page_->FindControl(name);
    EXPECT_NE(control, nullptr) << name;
    return control != nullptr ? StripMarkup(control->GetText()) : "";
  }
  RecordingCanvas Paint() {
    RecordingCanvas canvas;
    page_->PaintContent(&canvas);
    return canvas;
  }
  // The numbers the frame rows show.
  std::vector<std::string> Numbers() {
    std::vector<std::string> numbers;
    RecordingCanvas canvas = Paint();
    for (const auto& text : canvas.texts) {
      const std::string plain = StripMarkup(text.markup);
      // Only the row numbers start with a space and run longer than one character, for example "
      // 1"; every other drawn text is dropped.
      if (plain.size() > 1 && plain[0] == ' ') numbers.push_back(plain);
    }
    return numbers;
  }
  // An event on channel 0 whose first line holds `samples` (second line `samples2`) at gain 200
  // and offset 128, 1 MS/s at 100 kbit/s: ten bit times are 100 samples.
  void SetEvent(std::vector<uint8_t> samples, std::vector<uint8_t> samples2 = {}) {
    FakeLiveData::Event event;
    for (ADCRecordHead* head : {&event.head1, &event.head2}) {
      head->gain = 200;
      head->offset = 128;
      head->btr = 0x1449;  // 100 kbit/s
      head->divider = 99;  // 1 MS/s
    }
    event.samples1 = std::move(samples);
    event.samples2 = std::move(samples2);
    // Replaces any earlier event on channel 0.
    live_.events[0] = event;
  }
  void SetOldestFrame(uint16_t start, uint32_t length) {
    // The oldest frame is the front of channel 0's frames; its start and length place it among the
    // event's samples.
    live_.frames[0].front().wave_start = start;
    live_.frames[0].front().wave_length = length;
  }
  // Uses the same gain and offset as SetEvent, so expected values match the page's conversion.
  static double Volt(uint8_t raw) { return WAVE_GetVolt(200, 128, raw); }

  skin::CPaintManagerUI manager_;
  std::unique_ptr<ChannelInfo> page_;
};

// Standard identifiers show three hex digits and extended ones eight, remote frames show no data,
// and a length code of 15 still shows only the eight data bytes.
TEST(ChannelInfoTexts, FrameTexts) {
  auto frame = [](bool extended, bool remote, uint32_t id, uint8_t dlc) {
    _CAN_RECORD record{};
    record.body.extended = extended;
    record.body.remote = remote;
    record.body.identifier = id;
    record.body.dlc = dlc;
    for (int i = 0; i < 8; ++i) record.body.data[i] = static_cast<uint8_t>(0xA0 + i);
    return record;
  };
  struct Case {
    _CAN_RECORD record;
    const char* type;
    const char* id;
    const char* data;
  } cases[] = {
      {frame(false, false, 0x7, 2), "标准数据帧", "007 H", "A0 A1 H"},
      {frame(false, true, 0x7FF, 4), "标准远程帧", "7FF H", ""},  // a remote frame has no data
      {frame(true, false, 0x1ABCDE, 0), "扩展数据帧", "001ABCDE H", ""},
      {frame(true, true, 0x1FFFFFFF, 8), "扩展远程帧", "1FFFFFFF H", ""},
      {frame(false, false, 0x123, 15), "标准数据帧", "123 H", "A0 A1 A2 A3 A4 A5 A6 A7 H"},  // length code above 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ChannelInfo::TypeText(c.record), c.type);
    EXPECT_EQ(ChannelInfo::IdentifierText(c.record), c.id);
    EXPECT_EQ(ChannelInfo::DataText(c.record), c.data);
    EXPECT_EQ(ChannelInfo::ErrorText(c.record), "");
  }

  struct Time {
    uint64_t ticks;
    const char* text;
  } times[] = {
      {0, "00:00:00.000 000"},
      {123456789, "00:00:01.234 567"},
      {(3600ull * 23 + 59 * 60 + 59) * 100000000 + 99999999, "23:59:59.999 999"},
      {90000ull * 100000000, "01:00:00.000 1 day"},
      {(86400ull * 3 + 61) * 100000000 + 500000, "00:01:01.005 3 day"},
  };
  // Ticks run at 100,000,000 a second: 123456789 is 1.234567 s, and its last two digits are
  // dropped; 90000 s is 25 h, shown as 01:00:00 with "1 day"; three days and 61 s plus 500000
  // ticks (5 ms) gives "00:01:01.005 3 day".
  for (const Time& t : times) EXPECT_EQ(ChannelInfo::TimeText(t.ticks), t.text);

  _CAN_RECORD error = frame(false, false, 1, 0);
  error.body.error_code = ErrorCode();
  EXPECT_FALSE(ChannelInfo::ErrorText(error).empty());
  // An error frame shows the error table's own text for its code.
  EXPECT_EQ(ChannelInfo::ErrorText(error), GetCANError()->GetText(ErrorCode()));
}

TEST_F(ChannelInfoTest, StatisticsAndLayoutByChannel) {
  // Channel 1 is a waveform channel at 125 kbit/s sampled at 20 MHz, with 42 frames and 7 errors;
  // the host's channel 1 is labelled CH2.
  device_.config.wave_chnl_count = 4;
  device_.config.can[1].baud_rate = 125000;
  device_.config.wave[1] = {};
  device_.config.wave[1].enable = 1;
  device_.config.wave[1].sample_rate = 20000000;
  device_.config.can[5].baud_rate = 500000;
  device_.config.wave[0].enable = 0;
  live_.AddFrames(1, 42);
  live_.error_counts[1] = 7;

  host_.channel = 1;
  page_->ShowChannelIndex();
  page_->ShowStatistics();
  page_->UpdateLayout();
  EXPECT_EQ(Label("channel_index"), "CH2");
  EXPECT_EQ(Label("ch_baudrate"), "125 k");
  EXPECT_EQ(Label("ch_frames_counts"), "42");
  EXPECT_EQ(Label("ch_error_frames_counts"), "7");
  EXPECT_EQ(Label("ch_sample_rate"), "20 M");
  EXPECT_EQ(Label("ch_sample_ratio"), "100:1");
  EXPECT_TRUE(page_->wave_view());
  EXPECT_EQ(page_->FindControl("frame_list")->GetFixedHeight(), ChannelInfo::kListHeightWithWave);

  // Channel 0 has its waveform disabled, and channel 5 is past the four waveform channels; both
  // give the shorter layout's list height.
  for (int channel : {0, 5}) {  // waveform off; no waveform channel
    SCOPED_TRACE(channel);
    host_.channel = channel;
    page_->ShowStatistics();
    page_->UpdateLayout();
    EXPECT_FALSE(page_->wave_view());
    EXPECT_EQ(page_->FindControl("frame_list")->GetFixedHeight(), ChannelInfo::kListHeight);
  }
  // The labels now show channel 5, the last one in the loop: its rate and no sampling figures.
  EXPECT_EQ(Label("ch_baudrate"), "500 k");
  EXPECT_EQ(Label("ch_sample_rate"), "--");
  EXPECT_EQ(Label("ch_sample_ratio"), "--");
}

// A ratio below the panel's smallest step is shown as it is, not as that step.
TEST_F(ChannelInfoTest, SampleRatioShowsTheRealRatioBelowTen) {
  device_.config.wave_chnl_count = 4;
  const struct {
    uint32_t bit_rate;
    uint32_t sample_rate;
    const char* shown;
  } cases[] = {
      {1000000, 10000000, "10:1"}, {1000000, 5000000, "5:1"}, {1000000, 2500000, "2.5:1"}, {1000000, 100000, "0.1:1"}};
  host_.channel = 0;
  for (const auto& c : cases) {
    device_.config.can[0].baud_rate = c.bit_rate;
    device_.config.wave[0].sample_rate = c.sample_rate;
    page_->ShowStatistics();
    EXPECT_EQ(Label("ch_sample_ratio"), c.shown) << c.sample_rate;
  }
}

TEST_F(ChannelInfoTest, RowsShowTheNewestFramesNumberedFromOne) {
  live_.AddFrames(0, 3);
  page_->RefreshFrames();
  // Three frames are numbered 1 to 3, oldest first.
  EXPECT_EQ(Numbers(), (std::vector<std::string>{" 1", " 2", " 3"}));

  live_.AddFrames(0, 97);  // 100 frames: the newest ten
  page_->RefreshFrames();
  std::vector<std::string> expected;
  for (int n = 91; n <= 100; ++n) expected.push_back(" " + std::to_string(n));
  EXPECT_EQ(Numbers(), expected);

  // With 100 frames, ten rows show 91 to 100; the waveform layout leaves five rows, 96 to 100.
  EnableWave();  // five rows above the waveform
  page_->RefreshFrames();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{" 96", " 97", " 98", " 99", " 100"}));
}

TEST_F(ChannelInfoTest, AnErrorFrameShowsItsTextInRedAcrossTheWideColumn) {
  live_.AddFrames(0, 1);
  live_.frames[0][0].body.error_code = ErrorCode();
  page_->RefreshFrames();
  RecordingCanvas canvas = Paint();
  // Number, time and error text: the third text is widened by kErrorWidening and drawn in red at
  // size 22.
  ASSERT_EQ(canvas.texts.size(), 3u);
  EXPECT_EQ(canvas.texts[2].rect.right - canvas.texts[2].rect.left,
            ChannelInfo::kColumnWidths[2] + ChannelInfo::kErrorWidening);
  EXPECT_EQ(canvas.texts[2].markup, ColorFontText(GetCANError()->GetText(ErrorCode()), 22, 0xFF0000));
}

TEST_F(ChannelInfoTest, TheWaveformWindowAroundTheOldestFrame) {
  EnableWave();
  live_.AddFrames(0, 5);
  struct Case {
    const char* what;
    uint16_t frame_start;
    uint32_t frame_length;
    size_t samples;
    // The index in line1 where the trace must start and how many values it holds: a frame at 300
    // with room before it starts 100 samples earlier, at 200, and takes 300.
    size_t first, count;  // the samples taken
  } cases[] = {
      {"ten bit times before the frame", 300, 200, 1000, 200, 300},
      {"no room before the frame", 60, 200, 1000, 60, 300},
      {"the end past the samples: the frame only", 300, 200, 450, 200, 200},
      {"a frame beyond the samples: what is left", 300, 200, 250, 200, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> line1(c.samples), line2(c.samples / 2);
    // The lines alternate between two neighbouring raw values, so the span is a single step.
    for (size_t i = 0; i < c.samples; ++i) line1[i] = static_cast<uint8_t>(127 + i % 2);
    for (size_t i = 0; i < line2.size(); ++i) line2[i] = static_cast<uint8_t>(128 - i % 2);
    SetEvent(line1, line2);
    SetOldestFrame(c.frame_start, c.frame_length);
    page_->RefreshFrames();
    ASSERT_FALSE(page_->flat());
    ASSERT_EQ(page_->trace1().size(), c.count);
    EXPECT_DOUBLE_EQ(page_->trace1().front(), Volt(line1[c.first]));
    EXPECT_DOUBLE_EQ(page_->trace1().back(), Volt(line1[c.first + c.count - 1]));
    // The second line is shorter: only the samples it has.
    const size_t second = line2.size() > c.first ? std::min(c.count, line2.size() - c.first) : 0;
    EXPECT_EQ(page_->trace2().size(), second);
    // A span of one sample step is below 0.5 V: half a volt more either side.
    EXPECT_DOUBLE_EQ(page_->y_max(), Volt(128) + 0.5);
    EXPECT_DOUBLE_EQ(page_->y_min(), Volt(127) - 0.5);
  }
}

TEST_F(ChannelInfoTest, AWideSpanIsShownAsItIsAndEqualSamplesKeepTheOldTraces) {
  EnableWave();
  live_.AddFrames(0, 5);
  SetOldestFrame(300, 200);
  // Both extremes fall inside the window 200..499, so the limits are exactly Volt(20) and
  // Volt(250), with no half-volt margin.
  std::vector<uint8_t> wide(1000, 128);
  wide[250] = 20;
  wide[260] = 250;
  SetEvent(wide);
  page_->RefreshFrames();
  ASSERT_FALSE(page_->flat());
  EXPECT_DOUBLE_EQ(page_->y_max(), Volt(250));
  EXPECT_DOUBLE_EQ(page_->y_min(), Volt(20));
  const std::vector<double> shown = page_->trace1();

  // Equal samples on both lines mark the view flat; the earlier traces stay, and the flat text is
  // drawn in red at (20, 320).
  SetEvent(std::vector<uint8_t>(1000, 140), std::vector<uint8_t>(1000, 140));
  page_->RefreshFrames();
  EXPECT_TRUE(page_->flat());
  EXPECT_EQ(page_->trace1(), shown);
  RecordingCanvas canvas = Paint();
  EXPECT_EQ(canvas.TextAt(20, 320), ColorFontText(ChannelInfo::kFlatText, 5, 0xFF0000));
}

TEST_F(ChannelInfoTest, ASwitchOfChannelEmptiesTheListAndTheTraces) {
  EnableWave();
  live_.AddFrames(0, 5);
  SetOldestFrame(300, 200);
  std::vector<uint8_t> samples(1000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i);
  SetEvent(samples, samples);
  page_->RefreshFrames();
  ASSERT_FALSE(page_->trace1().empty());
  ASSERT_EQ(page_->frames().size(), 5u);

  // Channel 1 has no frames and no event, so the frames, both traces and all polylines are
  // emptied.
  host_.channel = 1;  // nothing received there
  page_->RefreshFrames();
  EXPECT_TRUE(page_->frames().empty());
  EXPECT_TRUE(page_->trace1().empty());
  EXPECT_TRUE(page_->trace2().empty());
  EXPECT_TRUE(Paint().polylines.empty());
}

TEST_F(ChannelInfoTest, TracesStayInsideTheFrameShortOrLong) {
  EnableWave();
  live_.AddFrames(0, 5);
  for (size_t samples : {size_t{7}, size_t{2000}}) {  // fewer values than pixel columns, and more
    SCOPED_TRACE(samples);
    // The frame starts at sample 0 and spans every sample, so the trace holds exactly `samples`
    // values.
    SetOldestFrame(0, static_cast<uint32_t>(samples));
    std::vector<uint8_t> line1(samples), line2(samples);
    for (size_t i = 0; i < samples; ++i) {
      line1[i] = static_cast<uint8_t>(100 + (i * 37) % 100);
      line2[i] = static_cast<uint8_t>(150 - (i * 11) % 60);
    }
    SetEvent(line1, line2);
    page_->RefreshFrames();
    ASSERT_EQ(page_->trace1().size(), samples);
    RecordingCanvas canvas = Paint();
    ASSERT_EQ(canvas.rects.size(), 1u);
    const skin::RECT frame = canvas.rects[0];
    ASSERT_EQ(canvas.polylines.size(), 2u);
    EXPECT_EQ(canvas.polylines[0].color, 0xFFFF00u);
    EXPECT_EQ(canvas.polylines[1].color, 0x00FF00u);
    for (const auto& line : canvas.polylines) {
      EXPECT_GE(line.points.size(), std::min<size_t>(samples, 2));
      for (const skin::POINT& p : line.points) {
        EXPECT_GE(p.x, frame.left + 5);
        EXPECT_LT(p.x, frame.right - 5);
        EXPECT_GE(p.y, frame.top);
        EXPECT_LT(p.y, frame.bottom);
      }
    }
  }
}

// The channel page drawn in the main window.
class ChannelPageDrawnTest : public main_dlg_testing::MainDlgTest {
 protected:
  // An offscreen backend, so drawn pixels can be read back.
  ChannelPageDrawnTest() : MainDlgTest(std::make_shared<skin::OffscreenBackend>()) {}

  FakeLiveData live_;
};

TEST_F(ChannelPageDrawnTest, AWaveformHasYellowAndGreenPixelsInsideItsFrame) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "drawing is not tested under ThreadSanitizer";
#endif
  live_.AddFrames(0, 5);
  live_.frames[0].front().wave_length = 600;
  FakeLiveData::Event event;
  for (ADCRecordHead* head : {&event.head1, &event.head2}) {
    head->gain = 200;
    head->offset = 128;
    head->btr = 0x1449;
    head->divider = 99;
  }
  for (int i = 0; i < 600; ++i) {
    // Both lines switch every 50 samples between far-apart values, giving a wide span rather than
    // a flat view.
    event.samples1.push_back(static_cast<uint8_t>(i % 100 < 50 ? 140 : 200));  // CAN-H high when dominant
    event.samples2.push_back(static_cast<uint8_t>(i % 100 < 50 ? 116 : 60));
  }
  live_.events[0] = event;
  ChannelInfo* page = nullptr;
  Open();
  Soft(2);  // the channel page
  Then([&] {
    page = dynamic_cast<ChannelInfo*>(Control("channel_info"));
    ASSERT_NE(page, nullptr);
    page->set_live_data(&live_);
    // After the window applied its configuration file.
    device_.config.can[0].enable = 1;
    device_.config.wave[0].enable = 1;
    page->UpdateLayout();
    page->RefreshFrames();
    ASSERT_FALSE(page->flat());
  });
  Run();
  ASSERT_NE(page, nullptr);
  skin::Screen* screen = skin::CurrentThreadScreen();
  ASSERT_NE(screen, nullptr);
  auto* list = dynamic_cast<skin::CListUI*>(Control("frame_list"));
  ASSERT_NE(list, nullptr);
  const skin::RECT header = list->GetHeader()->GetPos();
  int yellow = 0, green = 0;
  // Counts strongly yellow and strongly green pixels in a band below the list's header, across its
  // width; each colour must cover more than 50 pixels.
  for (int y = header.top + 171; y < header.top + 303; ++y) {
    for (int x = header.left; x < header.right; ++x) {
      const uint32_t pixel = screen->WindowPixelAt(hwnd_, x, y);
      const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
      yellow += r > 200 && g > 200 && b < 80;
      green += g > 200 && r < 80 && b < 80;
    }
  }
  EXPECT_GT(yellow, 50);
  EXPECT_GT(green, 50);
}

}  // namespace

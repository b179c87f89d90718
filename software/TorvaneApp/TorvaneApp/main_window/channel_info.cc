/*
 * Shows the current channel's page: labels with bit rate, frame counts and sample rate, a list of
 * the newest frames, and a waveform cut around the oldest frame listed, all painted over the
 * skin's own controls. UpdateLayout decides whether the waveform is shown and how tall the frame
 * list is, and it must run before RefreshFrames, which sizes its read by that choice.
 * RefreshFrames reads from the live data source, keeps the frames and traces in members, and
 * invalidates the page. PaintContent then draws only from those members. Changing channel clears
 * everything kept through Reset.
 */
#include "TorvaneApp/TorvaneApp/main_window/channel_info.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/config/init_config.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/main_window/page_canvas.h"
#include "TorvaneApp/TorvaneApp/main_window/page_host.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "busforge/can_error.h"
#include "busforge/can_wave_mgr.h"
#include "platform/base/logging.h"
#include "platform/skin/dialog_builder.h"
#include "platform/skin/list.h"
#include "platform/skin/paint_manager.h"

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kYellow = 0xFFFF00;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kFrameColor = 0xFF666666;
constexpr uint32_t kGridColor = 0xFF333834;
constexpr uint64_t kTicksPerSecond = 100000000;  // time stamps count 10 ns
constexpr double kMinSpan = 0.5;                 // volts shown at least
constexpr int kTraceMargin = 5;
constexpr int kTraceHeight = 120;
constexpr skin::UINT kRowStyle = skin::DT_LEFT | skin::DT_VCENTER | skin::DT_SINGLELINE;

}  // namespace

ChannelInfo::ChannelInfo(skin::CPaintManagerUI* manager, IPageHost* main_dlg) : main_dlg_(main_dlg) {
  if (manager != nullptr) skin::CDialogBuilder().Create("channel_info.xml", nullptr, manager, this);
}

void* ChannelInfo::GetInterface(const std::string& name) {
  if (name == "ChannelInfo") return this;
  return skin::CContainerUI::GetInterface(name);
}

// An injected source takes precedence; without one the process-wide data loop is read.
ISampDataRead* ChannelInfo::live_data() { return live_data_ != nullptr ? live_data_ : TorvaneDataLoop::GetInstance(); }

skin::CControlUI* ChannelInfo::FindChild(const std::string& name) { return FindControl(name); }

// Texts.

std::string ChannelInfo::NumberText(uint64_t number) { return fmt::sprintf(" %llu", number); }

// Worked example: 123456789012 ticks give 1234 s, 567 ms and 890 µs, shown as "00:20:34.567 890".
// From one day onward, hours wrap at 24, the microseconds are dropped and the day count is
// appended.
std::string ChannelInfo::TimeText(uint64_t time_stamp) {
  const uint64_t seconds = time_stamp / kTicksPerSecond;
  const unsigned milliseconds = static_cast<unsigned>(time_stamp % kTicksPerSecond / 100000);
  const unsigned microseconds = static_cast<unsigned>(time_stamp % 100000 / 100);
  const uint64_t days = seconds / 86400;
  const unsigned minutes = static_cast<unsigned>(seconds / 60 % 60);
  const unsigned secs = static_cast<unsigned>(seconds % 60);
  if (days == 0) {
    return fmt::sprintf("%02u:%02u:%02u.%03u %03u", static_cast<unsigned>(seconds / 3600), minutes, secs, milliseconds,
                        microseconds);
  }
  return fmt::sprintf("%02u:%02u:%02u.%03u %llu day", static_cast<unsigned>(seconds / 3600 % 24), minutes, secs,
                      milliseconds, days);
}

// Picks one of four fixed names from the extended and remote flags.
std::string ChannelInfo::TypeText(const _CAN_RECORD& record) {
  if (record.body.extended) return record.body.remote ? "扩展远程帧" : "扩展数据帧";
  return record.body.remote ? "标准远程帧" : "标准数据帧";
}

std::string ChannelInfo::IdentifierText(const _CAN_RECORD& record) {
  // Extended identifiers get eight hex digits and standard ones get three.
  return fmt::sprintf(record.body.extended ? "%08X H" : "%03X H", record.body.identifier);
}

std::string ChannelInfo::DataText(const _CAN_RECORD& record) {
  if (record.body.remote) return "";
  // The length code is capped at eight so the loop never reads past the data bytes.
  const unsigned count = std::min<unsigned>(record.body.dlc, 8);
  if (count == 0) return "";
  std::string text;
  for (unsigned i = 0; i < count; ++i) text += fmt::sprintf("%02X ", record.body.data[i]);
  return text + "H";
}

std::string ChannelInfo::ErrorText(const _CAN_RECORD& record) {
  if (record.body.error_code == 0) return "";
  return GetCANError()->GetText(record.body.error_code);
}

// Labels and layout.

void ChannelInfo::ShowChannelIndex() {
  CHECK_OR_RETURN(main_dlg_, );
  skin::CControlUI* channel_index_ctrl = FindChild("channel_index");
  CHECK_OR_RETURN(channel_index_ctrl, );
  channel_index_ctrl->SetText(ColorFontText(fmt::sprintf("CH%d", main_dlg_->current_channel() + 1), 34, kWhite));
}

void ChannelInfo::ShowStatistics() {
  CHECK_OR_RETURN(main_dlg_, );
  const int c = main_dlg_->current_channel();
  // Only channels 0 to 7 have bus settings and counters.
  if (c < 0 || c > 7) return;
  _PELMAR_CONFIG config{};
  // One bit is set for each of the eight channels, unlike UpdateLayout, which asks for a single
  // channel's bit.
  config.selector = 255;
  if (DeviceGetConfig(&config) == 0) return;
  auto set = [this](const char* name, const std::string& text) {
    skin::CControlUI* label_ui = FindChild(name);
    CHECK_OR_RETURN(label_ui, );
    label_ui->SetText(text);
  };
  const uint32_t bit_rate = config.can[c].baud_rate;
  set("ch_baudrate", TwoToneText(FormatScaled(static_cast<int32_t>(bit_rate), ""), 30, kWhite, 10, kGrey));
  uint64_t frames = 0, errors = 0;
  // If the counter read fails, both labels show zero instead of stale or uninitialised values.
  if (live_data()->GetFrameCounts(static_cast<uint8_t>(c), &frames, &errors) == 0) frames = errors = 0;
  set("ch_frames_counts", ColorFontText(FormatGrouped(frames), 30, kWhite));
  set("ch_error_frames_counts", ColorFontText(FormatGrouped(errors), 30, kWhite));
  // Only channels 0 to 3 can carry a waveform, and only as many as the low four bits of the count
  // allow. Every other channel shows dashes.
  if (c < 4 && c < (config.wave_chnl_count & 0x0F)) {
    const uint32_t sample_rate = config.wave[c].sample_rate;
    set("ch_sample_rate", TwoToneText(FormatScaled(static_cast<int32_t>(sample_rate), ""), 30, kWhite, 10, kGrey));
    uint32_t ratio = 0;
    // Worked example: 1200000 samples/s at 500000 bit/s divide to 2 in integers. If the step is 4,
    // the label shows the exact quotient, "2.4:1".
    if (GetSampleRatio(bit_rate, &ratio, sample_rate)) {
      // Below the smallest step the waveform is too coarse to be of use: show it as it is.
      const std::string shown = sample_rate / bit_rate < ratio
                                    ? fmt::format("{:.2g}", static_cast<double>(sample_rate) / bit_rate)
                                    : std::to_string(ratio);
      set("ch_sample_ratio", ColorFontText(shown + ":1", 30, kWhite));
    }
  } else {
    set("ch_sample_rate", "--");
    set("ch_sample_ratio", "--");
  }
}

void ChannelInfo::UpdateLayout() {
  // This stays false unless the channel is 0 to 3, its configuration can be read, and its waveform
  // is enabled.
  wave_view_ = false;
  const int c = main_dlg_ != nullptr ? main_dlg_->current_channel() : -1;
  if (c >= 0 && c < 4) {
    _PELMAR_CONFIG config{};
    config.selector = 1u << c;
    wave_view_ = DeviceGetConfig(&config) != 0 && config.wave[c].enable != 0;
  }
  skin::CControlUI* frame_list = FindChild("frame_list");
  CHECK_OR_RETURN(frame_list, );
  frame_list->SetFixedHeight(wave_view_ ? kListHeightWithWave : kListHeight);
}

// Clears everything kept from the previous channel so its frames and traces are never painted
// under the new channel number.
void ChannelInfo::Reset() {
  trace1_.clear();
  trace2_.clear();
  y_max_ = 0;
  y_min_ = 0;
  frames_.clear();
  first_frame_ = 0;
}

// Frames and waveform.

void ChannelInfo::RefreshFrames() {
  // The list is invalidated first, so it repaints even when a check below returns early.
  if (skin::CControlUI* frame_list = FindChild("frame_list")) frame_list->Invalidate();
  CHECK_OR_RETURN(main_dlg_, );
  const int c = main_dlg_->current_channel();
  if (c < 0 || c > 7) return;
  if (c != last_channel_) {
    last_channel_ = c;
    Reset();
  }
  const uint8_t channel = static_cast<uint8_t>(c);
  ISampDataRead* live = live_data();
  uint64_t count = 0, errors = 0;
  if (live->GetFrameCounts(channel, &count, &errors) == 0) count = 0;
  // Only as many rows as the list can show, and never more than have been counted.
  const uint64_t rows = std::min<uint64_t>(wave_view_ ? kRowsWithWave : kRows, count);

  ADCRecordHead head1{}, head2{};
  std::vector<uint8_t> samples1, samples2;
  uint32_t position[2] = {};
  const bool event =
      wave_view_ && live->ReadLastWaveEvent(channel, &head1, &samples1, &head2, &samples2, position) != 0;
  // The read starts at the newest frames. With 1000 counted and 10 rows, it reads frames 990 to
  // 999, which appear as numbers 991 to 1000.
  const uint64_t first = count > rows ? count - rows : 0;

  if (rows > 0) {
    std::vector<_CAN_RECORD> read;
    // A failed read keeps the previous frames and skips the page invalidation.
    if (live->ReadChannelFrames(channel, static_cast<uint16_t>(rows), first, &read) == 0) return;
    // Frames that arrived since the count are left for the next refresh.
    if (read.size() > rows) read.resize(rows);
    frames_ = std::move(read);
    first_frame_ = first;
  } else {
    frames_.clear();
    first_frame_ = 0;
  }
  // The waveform is cut around the oldest frame listed, so it needs both samples and at least one
  // frame.
  if (event && !samples1.empty() && !frames_.empty()) TakeWaveform(head1, samples1, head2, samples2);
  Invalidate();
}

void ChannelInfo::TakeWaveform(const ADCRecordHead& head1, const std::vector<uint8_t>& samples1,
                               const ADCRecordHead& head2, const std::vector<uint8_t>& samples2) {
  // frames_ is non-empty here because RefreshFrames calls this method only in that case.
  const _CAN_RECORD& oldest = frames_.front();
  const uint32_t bit_rate = BtrToBitRate(head1.btr);
  // A head without a usable bus timing gives no window to cut.
  if (bit_rate == 0) {
    flat_ = true;
    return;
  }
  // This is the margin added on each side of the frame's own samples. With a divider of 0 and
  // 500000 bit/s, integer division gives 200, times 10 makes 2000 samples.
  const uint64_t u = uint64_t{100000000} / (uint64_t{head1.divider} + 1) / bit_rate * 10;
  const uint64_t frame_start = oldest.wave_start;
  const uint64_t length = oldest.wave_length;
  const uint64_t start = frame_start > u ? frame_start - u : frame_start;
  uint64_t end = start + length + u;
  // When the trailing margin would run past the recording, it is dropped. The loop below still
  // stops at the sample count.
  if (end > samples1.size()) end = start + length;

  std::vector<double> t1, t2;
  double maximum = -INFINITY, minimum = INFINITY;
  for (uint64_t i = start; i < end && i < samples1.size(); ++i) {
    const double v1 = WAVE_GetVolt(head1.gain, head1.offset, samples1[i]);
    t1.push_back(v1);
    maximum = std::max(maximum, v1);
    minimum = std::min(minimum, v1);
    // The second trace only gets values where its recording reaches index i, so it may be shorter
    // than the first.
    if (!samples2.empty() && i < samples2.size()) {
      const double v2 = WAVE_GetVolt(head2.gain, head2.offset, samples2[i]);
      t2.push_back(v2);
      maximum = std::max(maximum, v2);
      minimum = std::min(minimum, v2);
    }
  }
  const double span = t1.empty() ? 0 : maximum - minimum;
  // A window with no samples or no change in voltage keeps the previous traces and shows the flat
  // notice.
  if (std::fabs(span) <= 1e-8) {
    flat_ = true;  // the old traces stay
    return;
  }
  trace1_ = std::move(t1);
  trace2_ = std::move(t2);
  // Narrow spans are padded by half a volt on each side. A signal from 2.4 to 2.6 V is scaled over
  // 1.9 to 3.1 V.
  if (span < kMinSpan) {
    y_max_ = maximum + 0.5;
    y_min_ = minimum - 0.5;
  } else {
    y_max_ = maximum;
    y_min_ = minimum;
  }
  flat_ = false;
}

// Paint.

void ChannelInfo::DoPaint(skin::Painter* painter, const skin::RECT& dirty) {
  // Children paint first, so the traces and rows are drawn over the skin's controls.
  skin::CContainerUI::DoPaint(painter, dirty);
  if (painter == nullptr) return;
  SkinPageCanvas canvas(painter, GetPos());
  PaintContent(&canvas);
}

void ChannelInfo::PaintContent(PageCanvas* canvas) {
  auto* frame_list = dynamic_cast<skin::CListUI*>(FindChild("frame_list"));
  if (frame_list == nullptr || frame_list->GetHeader() == nullptr) return;
  const skin::RECT& page = GetPos();
  // The header is moved into page coordinates, matching the canvas, which is built on the page's
  // own rectangle.
  skin::RECT header = frame_list->GetHeader()->GetPos();
  header.left -= page.left;
  header.right -= page.left;
  header.top -= page.top;
  header.bottom -= page.top;

  if (wave_view_) {
    // The waveform box is 134 pixels high. It has three dotted horizontal lines and five vertical
    // ones, which split it into six columns.
    const skin::RECT frame{header.left - 1, header.top + 170, header.right + 1, header.top + 304};
    canvas->DrawRect(frame, 1, kFrameColor);
    const int width = frame.right - frame.left;
    for (int dy : {34, 67, 100}) {
      canvas->DrawLine({frame.left, frame.top + dy}, {frame.right, frame.top + dy}, 1, kGridColor,
                       skin::LineStyle::kDotted);
    }
    for (int k = 1; k <= 5; ++k) {
      const int x = frame.left + width * k / 6;
      canvas->DrawLine({x, frame.top}, {x, frame.bottom}, 1, kGridColor, skin::LineStyle::kDotted);
    }
    // A recording of one bus line has one trace; it is drawn alone.
    PaintTrace(canvas, trace1_, frame, kYellow);
    PaintTrace(canvas, trace2_, frame, kGreen);
    // The notice is placed at fixed page coordinates, not relative to the waveform box.
    if (flat_) canvas->DrawRichText({10, 300, 300, 350}, ColorFontText(kFlatText, 5, kRed), 0xFFFF0000, kRowStyle);
  }

  for (size_t r = 0; r < frames_.size(); ++r) {
    const _CAN_RECORD& record = frames_[r];
    const bool error = record.body.error_code != 0;
    const int top = header.bottom + 1 + kRowHeight * static_cast<int>(r);
    const uint32_t color = error ? kRed : kGrey;
    // Row numbers are 1-based counts from the start of the channel, not positions in the list.
    std::string texts[5] = {NumberText(first_frame_ + r + 1), TimeText(record.time_stamp), TypeText(record),
                            IdentifierText(record), DataText(record)};
    int widths[5] = {kColumnWidths[0], kColumnWidths[1], kColumnWidths[2], kColumnWidths[3], kColumnWidths[4]};
    int columns = 5;
    // Error rows show only number, time and error text. The error text replaces the type column,
    // which is widened by kErrorWidening.
    if (error) {
      texts[2] = ErrorText(record);
      widths[2] += kErrorWidening;
      columns = 3;
    }
    int left = header.left;
    for (int c = 0; c < columns; ++c) {
      canvas->DrawRichText({left, top, left + widths[c], top + kRowHeight}, ColorFontText(texts[c], 22, color),
                           0xFFBBBBBB, kRowStyle);
      left += widths[c];
    }
  }
}

void ChannelInfo::PaintTrace(PageCanvas* canvas, const std::vector<double>& trace, const skin::RECT& frame,
                             uint32_t color) {
  if (trace.empty()) return;
  const int left = frame.left + kTraceMargin;
  const int width = std::max(1, static_cast<int>(frame.right - frame.left) - 2 * kTraceMargin);
  const double range = std::fabs(y_max_ - y_min_);
  // The span from y_min_ to y_max_ covers 120 pixels upward from base. With 1.2 V, each pixel is
  // 0.01 V, so y_min_ + 0.6 V plots 60 pixels above base. A zero range falls back to one unit per
  // pixel.
  const double per_pixel = range > 0 ? range / kTraceHeight : 1;
  const int base = frame.bottom - 7;
  auto y_of = [&](double value) { return base - static_cast<int>(std::lround((value - y_min_) / per_pixel)); };

  // Value i falls in column i x width / values; each column is a stroke from its smallest to
  // its largest value, joined to the next.
  std::vector<skin::POINT> points;
  const size_t values = trace.size();
  size_t i = 0;
  while (i < values) {
    // Worked example: 2000 values across 500 pixels put 4 values in each column. Each column adds
    // two points, its low and its high, so the polyline stays at most twice the width.
    const int column = static_cast<int>(i * static_cast<size_t>(width) / values);
    double low = trace[i], high = trace[i];
    size_t j = i + 1;
    while (j < values && static_cast<int>(j * static_cast<size_t>(width) / values) == column) {
      low = std::min(low, trace[j]);
      high = std::max(high, trace[j]);
      ++j;
    }
    points.push_back({left + column, y_of(low)});
    points.push_back({left + column, y_of(high)});
    i = j;
  }
  canvas->DrawPolyline(points, 1, color);
}

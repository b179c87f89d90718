// ChannelInfo: page 1 of the main window. For the current channel it shows the channel number,
// bit rate, frame and error-frame counts, waveform sample rate and ratio, a list of the newest
// frames and, on channels 0..3 with waveform recording enabled, the newest bus waveform (CAN-H
// and CAN-L in volts) below a shortened list. Its children come from "channel_info.xml"; the
// frame rows, the waveform frame and its traces are painted by the page itself.
//
// User-interface thread; the main window outlives it. The data come from the live data
// interface of the recording engine and from the device configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "busforge/can_record.h"
#include "platform/skin/container.h"

class IPageHost;
class ISampDataRead;
class PageCanvas;
namespace skin {
class CPaintManagerUI;
}

class ChannelInfo : public skin::CContainerUI {
 public:
  static constexpr int kListHeightWithWave = 170;
  static constexpr int kListHeight = 305;
  static constexpr int kRowsWithWave = 5;
  static constexpr int kRows = 10;
  static constexpr int kRowHeight = 27;
  static constexpr int kColumnWidths[5] = {100, 170, 100, 105, 212};
  static constexpr int kErrorWidening = 317;
  static constexpr char kFlatText[] = "---No wave data or data is zero---";

  // Builds its children from "channel_info.xml" of `manager`'s skin (left empty when that
  // fails). `main_dlg` gives the current channel.
  ChannelInfo(skin::CPaintManagerUI* manager, IPageHost* main_dlg);

  std::string GetClass() const override { return "ChannelInfoUI"; }
  void* GetInterface(const std::string& name) override;
  void DoPaint(skin::Painter* painter, const skin::RECT& dirty) override;

  // The label "channel_index".
  void ShowChannelIndex();
  // Bit rate, counts, sample rate and ratio of the current channel.
  void ShowStatistics();
  // The newest frames and, with the waveform view, the newest waveform; then a repaint.
  void RefreshFrames();
  // Whether the current channel shows its waveform; the list's height follows.
  void UpdateLayout();
  // Empties the traces, the y range and the shown frames.
  void Reset();

  // The waveform frame, grid, traces and frame rows, with the origin at the page's corner.
  void PaintContent(PageCanvas* canvas);

  // Texts of a frame row.
  static std::string NumberText(uint64_t number);
  // A time stamp in 10 ns units: "hh:mm:ss.mmm uuu" below a day, "hh:mm:ss.mmm N day" after.
  static std::string TimeText(uint64_t time_stamp);
  static std::string TypeText(const _CAN_RECORD& record);
  static std::string IdentifierText(const _CAN_RECORD& record);
  static std::string DataText(const _CAN_RECORD& record);
  // The text of the frame's error-capture code; empty for a correct frame.
  static std::string ErrorText(const _CAN_RECORD& record);

  // State for tests.
  bool wave_view() const { return wave_view_; }
  bool flat() const { return flat_; }
  const std::vector<double>& trace1() const { return trace1_; }
  const std::vector<double>& trace2() const { return trace2_; }
  double y_max() const { return y_max_; }
  double y_min() const { return y_min_; }
  const std::vector<_CAN_RECORD>& frames() const { return frames_; }
  uint64_t first_frame() const { return first_frame_; }
  // Tests: the live data to show (not owned); null: the recording engine.
  void set_live_data(ISampDataRead* live_data) { live_data_ = live_data; }

 private:
  ISampDataRead* live_data();
  skin::CControlUI* FindChild(const std::string& name);
  // The waveform of the newest event around the oldest shown frame.
  void TakeWaveform(const ADCRecordHead& head1, const std::vector<uint8_t>& samples1, const ADCRecordHead& head2,
                    const std::vector<uint8_t>& samples2);
  void PaintTrace(PageCanvas* canvas, const std::vector<double>& trace, const skin::RECT& frame, uint32_t color);

  IPageHost* main_dlg_;
  ISampDataRead* live_data_ = nullptr;
  bool wave_view_ = false;
  std::vector<double> trace1_;
  std::vector<double> trace2_;
  double y_max_ = 0;
  double y_min_ = 0;
  bool flat_ = true;
  std::vector<_CAN_RECORD> frames_;
  uint64_t first_frame_ = 0;  // number of the first shown frame, from 0
  int last_channel_ = -1;
};

// Doubles for the main window's pages: the window as the pages see it, live data the test
// makes up, and a canvas that records what a page draws. Include only from GoogleTest tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/main_window/page_canvas.h"
#include "TorvaneApp/TorvaneApp/main_window/page_host.h"
#include "torvane/device/pelmar_interface.h"

namespace page_testing {

class FakeHost : public IPageHost {
 public:
  int current_channel() const override { return channel; }
  bool IsRecordingBusy() override { return busy; }

  int channel = 0;
  bool busy = false;
};

// Per channel: the frames received (numbered from 0), the error count and the newest event.
class FakeLiveData : public ISampDataRead {
 public:
  struct Event {
    ADCRecordHead head1{}, head2{};
    std::vector<uint8_t> samples1, samples2;
  };

  int32_t ReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first, std::vector<_CAN_RECORD>* out) override {
    const std::vector<_CAN_RECORD>& all = frames[channel];
    if (out == nullptr || first >= all.size()) return 0;
    const uint64_t last = std::min<uint64_t>(first + count, all.size() - 1);
    out->assign(all.begin() + static_cast<long>(first), all.begin() + static_cast<long>(last) + 1);
    return 1;
  }
  int32_t ReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1, ADCRecordHead* head2,
                            std::vector<uint8_t>* samples2, uint32_t*) override {
    auto found = events.find(channel);
    if (found == events.end()) return 0;
    *head1 = found->second.head1;
    *samples1 = found->second.samples1;
    *head2 = found->second.head2;
    *samples2 = found->second.samples2;
    return 1;
  }
  int32_t GetFrameCounts(uint8_t channel, uint64_t* count, uint64_t* errors) override {
    *count = frames[channel].size();
    *errors = error_counts[channel];
    return 1;
  }
  int GetPendingFrameCount(uint8_t) override { return 0; }
  int GetPendingWaveCount(uint8_t) override { return 0; }
  int32_t ReadWaveIndex(uint8_t, uint16_t, uint64_t, std::vector<_ADC_RECORD_INDEX_K>*) override { return 0; }

  // Appends `n` data frames to `channel`, frame k with time stamp k and identifier k.
  void AddFrames(uint8_t channel, int n) {
    for (int i = 0; i < n; ++i) {
      _CAN_RECORD record{};
      record.time_stamp = frames[channel].size();
      record.body.identifier = static_cast<uint32_t>(frames[channel].size());
      record.body.dlc = 1;
      frames[channel].push_back(record);
    }
  }

  std::map<uint8_t, std::vector<_CAN_RECORD>> frames;
  std::map<uint8_t, uint64_t> error_counts;
  std::map<uint8_t, Event> events;
};

// Every call, in order.
class RecordingCanvas : public PageCanvas {
 public:
  struct Image {
    skin::RECT rect;
    std::string image;
  };
  struct Text {
    skin::RECT rect;
    std::string markup;
  };
  struct Polyline {
    std::vector<skin::POINT> points;
    uint32_t color;
  };

  void DrawImage(const skin::RECT& rect, const std::string& image) override { images.push_back({rect, image}); }
  void DrawRichText(const skin::RECT& rect, const std::string& markup, uint32_t, skin::UINT) override {
    texts.push_back({rect, markup});
  }
  void DrawLine(skin::POINT, skin::POINT, int, uint32_t, skin::LineStyle) override { ++lines; }
  void DrawRect(const skin::RECT& rect, int, uint32_t) override { rects.push_back(rect); }
  void DrawPolyline(const std::vector<skin::POINT>& points, int, uint32_t color) override {
    polylines.push_back({points, color});
  }

  // The markup drawn whose rectangle holds the point; "" when none.
  std::string TextAt(int x, int y) const {
    for (const Text& text : texts) {
      if (x >= text.rect.left && x < text.rect.right && y >= text.rect.top && y < text.rect.bottom) return text.markup;
    }
    return "";
  }

  std::vector<Image> images;
  std::vector<Text> texts;
  std::vector<skin::RECT> rects;
  std::vector<Polyline> polylines;
  int lines = 0;
};

}  // namespace page_testing

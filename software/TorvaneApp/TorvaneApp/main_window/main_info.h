// MainInfo: page 0 of the main window, a painted table of the eight CAN channels with their bit
// rate, frame and error counts and state; the current channel's row is highlighted and the four
// channels with a waveform channel show its icon. It has no child controls. User-interface
// thread; it asks the window that holds it (which owns it through the skin) for the current
// channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/main_window/page_host.h"
#include "platform/skin/container.h"
#include "torvane/device/pelmar_interface.h"

class MainInfo : public skin::CContainerUI {
 public:
  static constexpr char kHighlightImage[] = "led_on.png";
  static constexpr int kHighlightSize = 18;

  // What one row shows, as rich-text markup; empty cells when the configuration was not read.
  struct Row {
    std::string label;
    bool highlighted = false;
    std::string bit_rate;
    std::string frames;
    std::string errors;
    std::string state;
    std::string wave_image;  // empty: no icon
  };

  explicit MainInfo(IPageHost* main_dlg) : main_dlg_(main_dlg) {}
  std::string GetClass() const override { return "MainInfoUI"; }
  void* GetInterface(const std::string& name) override;

  // The rows for a configuration (null: not readable), the counts by channel and the current
  // channel (-1: none).
  static std::vector<Row> BuildRows(const _PELMAR_CONFIG* config, const uint64_t frames[8], const uint64_t errors[8],
                                    int current_channel);

  void DoPaint(skin::Painter* painter, const skin::RECT& dirty) override;

 private:
  IPageHost* main_dlg_;
};

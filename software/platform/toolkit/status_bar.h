// The frame's status bar: a stretching message pane and the key-lock indicators.
#pragma once

#include <string>
#include <vector>

#include "platform/toolkit/wnd.h"

namespace toolkit {

constexpr UINT ID_SEPARATOR = 0;
constexpr UINT ID_INDICATOR_CAPS = 0xE701;
constexpr UINT ID_INDICATOR_NUM = 0xE702;
constexpr UINT ID_INDICATOR_SCRL = 0xE703;

class CStatusBar : public CWnd {
 public:
  static constexpr int kHeight = 22;

  // A child of `parent` at its bottom (placed by the frame's layout).
  using CWnd::Create;
  BOOL Create(CWnd* parent);
  // One pane per id: the separator shows the message text, the indicators their key names.
  BOOL SetIndicators(const UINT* ids, int count);
  void SetPaneText(int index, const std::string& text);
  std::string GetPaneText(int index) const;
  int GetPaneCount() const { return static_cast<int>(panes_.size()); }
  int GetHeight() const { return kHeight; }

 protected:
  void OnPaint() override;

 private:
  struct Pane {
    UINT id;
    std::string text;
  };
  std::vector<Pane> panes_;
};

}  // namespace toolkit

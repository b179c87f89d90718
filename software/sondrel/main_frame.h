// The oscilloscope program's frame: the ribbon from "sondrel_ribbon.xml", the status bar, and
// the calibrator endpoint behind controls 4001 to 4003.
#pragma once

#include <memory>

#include "platform/toolkit/frame.h"
#include "platform/toolkit/ribbon.h"
#include "platform/toolkit/status_bar.h"
#include "sondrel/calibrator_controls.h"

namespace sondrel {

enum : unsigned {
  ID_CALIBRATOR_ADDRESS = 4001,
  ID_CALIBRATOR_PORT = 4002,
  ID_CALIBRATOR_CONNECT = 4003,
};

// The layout file in the program folder.
constexpr char kRibbonLayoutFile[] = "sondrel_ribbon.xml";
constexpr char kMainFrameClass[] = "XTPMainFrame";

class CMainFrame : public toolkit::CFrameWnd {
 public:
  CMainFrame();
  // Closes the calibrator link if it is open.
  ~CMainFrame() override;

  toolkit::BOOL PreCreateWindow(toolkit::CREATESTRUCT& cs) override;
  toolkit::CXTPRibbonBar& ribbon() { return ribbon_; }
  toolkit::CStatusBar& status_bar() { return status_; }
  CalibratorControls& calibrator() { return calibrator_; }
  // The look numbers the frame was given (kept; there is one look).
  int paint_theme() const { return paint_theme_; }

 protected:
  int OnCreate(toolkit::CREATESTRUCT* cs) override;

 private:
  toolkit::CXTPRibbonBar ribbon_;
  toolkit::CStatusBar status_;
  CalibratorControls calibrator_;
  int paint_theme_ = 0;
};

}  // namespace sondrel

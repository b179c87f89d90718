// The oscilloscope program's application object and its document.
#pragma once

#include <cstdint>

#include "platform/toolkit/frame.h"

namespace sondrel {

// A document without data.
class CRibbonControlsDoc : public toolkit::CDocument {};

class CRibbonControlsApp : public toolkit::CWinApp {
 public:
  CRibbonControlsApp() : CWinApp("Sondrel") {}
  // Starts the program: GDI+, the platform's start-up steps, the document template, the main
  // window shown. False when the program must end.
  toolkit::BOOL InitInstance() override;
  int ExitInstance() override;

 private:
  uintptr_t gdiplus_token_ = 0;
  bool gdiplus_started_ = false;
};

}  // namespace sondrel

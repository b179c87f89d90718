// IMainWindow: the front panel's main window as start-up sees it. Created on the user-interface
// thread, which then runs the skin engine's message loop until the window ends it. The full
// window (the panel with its pages and soft keys) and the headless one plug in here.
#pragma once

#include <string>

#include "TorvaneApp/TorvaneApp/recording_control.h"
#include "platform/os/window_message.h"

class IMainWindow {
 public:
  virtual ~IMainWindow() = default;
  // False when the window cannot be made.
  virtual bool Create(const std::string& title, uint32_t style, uint32_t ex_style, int x, int y, int width,
                      int height) = 0;
  virtual os::HWND hwnd() const = 0;
  virtual void SetFocus() = 0;
  virtual void MoveWindow(int x, int y, int width, int height) = 0;
  virtual void CenterWindow() = 0;
  virtual void ShowWindow() = 0;
  // Runs the thread's message loop until the window has been closed and destroyed; its exit code.
  virtual int RunMessageLoop() = 0;
  virtual IRecordingControl* recording_control() = 0;
};

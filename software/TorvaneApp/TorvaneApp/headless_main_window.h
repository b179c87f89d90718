// HeadlessMainWindow: the main window without skin or drawing, on the skin engine's null back
// end. At its start it applies the device configuration file and starts the network service
// with the keys of "app_config.xml"; its start and stop are the least sequence a recording
// needs; a 2032 (disk full or a write failure) stops the recording; a close stops a recording,
// waits for the recording engine, stops the network service and ends the loop. Lives on the
// user-interface thread; the recording procedures may be called from any thread (they run on
// the window's own thread).
#pragma once

#include <atomic>
#include <string>

#include "TorvaneApp/TorvaneApp/main_window.h"

class IComm;

class HeadlessMainWindow : public IMainWindow, public IRecordingControl {
 public:
  // Messages the window sends itself so the recording procedures run on its thread.
  static constexpr os::UINT kStartRecordingMsg = os::WM_USER + 100;
  static constexpr os::UINT kStopRecordingMsg = os::WM_USER + 101;
  static constexpr os::UINT kApplyStartMsg = os::WM_USER + 102;
  static constexpr os::UINT kProcedureTimeoutMs = 5000;

  // `store` (the store wrapper, not owned) is what the network service serves; `init_file` the
  // device configuration file to read at start ("--init=" or init_config.xml of the program
  // folder).
  HeadlessMainWindow(IComm* store, std::string init_file);
  ~HeadlessMainWindow() override;

  // IMainWindow
  bool Create(const std::string& title, uint32_t style, uint32_t ex_style, int x, int y, int width,
              int height) override;
  os::HWND hwnd() const override { return hwnd_; }
  void SetFocus() override;
  void MoveWindow(int x, int y, int width, int height) override;
  void CenterWindow() override;
  void ShowWindow() override;
  int RunMessageLoop() override;
  IRecordingControl* recording_control() override { return this; }

  // IRecordingControl
  bool StartRecording() override;
  bool StopRecording() override;
  bool IsRecording() override { return recording_.load(); }

 private:
  static os::LRESULT WindowProc(os::HWND window, os::UINT message, os::WPARAM wparam, os::LPARAM lparam);
  os::LRESULT HandleMessage(os::UINT message, os::WPARAM wparam, os::LPARAM lparam);
  bool Procedure(os::UINT message);
  void ApplyStart();
  bool DoStart();
  bool DoStop();
  void OnClose();

  IComm* const store_;
  const std::string init_file_;
  os::HWND hwnd_ = nullptr;
  std::atomic<bool> recording_{false};
  std::atomic<bool> closing_{false};
};

// The trimmer-capacitor adjustment dialog: guides the operator through the sixteen trimmers,
// pair by pair, with a square wave from the calibrator and the view set to show it.
//
// A modeless dialog of the view, on the user-interface thread; the procedure runs on a worker
// that reaches the list, the buttons and the view by messages sent to that thread. The idle and
// wait flags are atomics; showing, hiding or destroying the dialog ends a running procedure
// (destroying it joins the worker while serving what it sends).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "pelmar/sondrel.h"
#include "platform/base/waitable_event.h"
#include "platform/toolkit/dialog.h"
#include "sondrel/calibrator_link.h"
#include "sondrel/sleeper.h"
#include "sondrel/x_list_box.h"

namespace sondrel {

class InputChanger;

constexpr toolkit::UINT kCapacityDialogId = 154;
constexpr unsigned kCapacityTimer = 1;
constexpr unsigned kCapacityTimerMs = 400;

class CCapacityAdjustDlg : public toolkit::CDialog {
 public:
  // `connect`: the frame's connect routine; `sleeper` null: real waits.
  CCapacityAdjustDlg(ISondrel* sondrel, std::function<bool()> connect, Sleeper* sleeper = nullptr);
  ~CCapacityAdjustDlg() override;

  void SetView(InputChanger* view) { view_ = view; }
  // Shows the dialog (again): a running procedure stops at its next check, the list empties.
  void Show();
  CXListBox& list() { return list_; }
  bool idle() const { return idle_; }
  bool waiting() const { return wait_; }
  int procedure() const { return procedure_; }
  int time_base() const { return time_base_; }

  static constexpr int kWaitPollMs = 200;

 protected:
  toolkit::CWnd* MakeControl(const toolkit::DialogControlTemplate& entry) override;
  toolkit::BOOL OnInitDialog() override;
  void OnTimer(toolkit::UINT_PTR id) override;
  void OnDestroy() override;
  toolkit::LRESULT WindowProc(toolkit::UINT message, toolkit::WPARAM wparam, toolkit::LPARAM lparam) override;

 private:
  void Start(int procedure);
  void Run();
  // False when the procedure is to end (the idle flag was set).
  bool WaitForContinue();
  bool Step(int range, int time_base, int pair, int x, int y);
  void SquareWave(double volts);
  void ApplyTimeBase(int pair, int time_base);
  void ToggleTimeBase();
  void EndWorker();

  ISondrel* sondrel_;
  std::function<bool()> connect_;
  Sleeper* sleeper_;
  CXListBox list_;
  CGPIBDevice device_;
  InputChanger* view_ = nullptr;
  std::atomic<int> procedure_{1};
  bool identified_ = false;
  std::atomic<int> range_{2};
  std::atomic<int> time_base_{3};
  std::atomic<bool> idle_{true};
  std::atomic<bool> wait_{false};
  std::unique_ptr<std::thread> worker_;
  base::WaitableEvent worker_ended_{true, false};
};

}  // namespace sondrel

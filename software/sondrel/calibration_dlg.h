// The external calibration dialog: runs the calibration of the four inputs pair by pair on a
// worker, with the operator's "continue" between wiring steps, and lists its progress.
//
// A modeless dialog of the view, on the user-interface thread; the worker reaches the list,
// the buttons and the view by messages sent to that thread. Its running, stopping and wait
// flags are atomics. Destroying the dialog clears them and joins the worker while serving what
// it sends.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/base/waitable_event.h"
#include "platform/toolkit/dialog.h"
#include "sondrel/calibrator.h"
#include "sondrel/x_list_box.h"

namespace sondrel {

class InputChanger;

constexpr toolkit::UINT kCalibrationDialogId = 153;
constexpr char kCalibrationLogPath[] = "C:\\calibration.log";
constexpr unsigned kCalibrationTimer = 1;
constexpr unsigned kCalibrationTimerMs = 350;

class CCalibrationDlg : public toolkit::CDialog {
 public:
  // The calibrator of one pair, reporting to `log`; Prompt waits on `wait` and answers `running`.
  using CalibratorFactory = std::function<std::shared_ptr<ICalibrator>(int pair, VerbLog* log, std::atomic<bool>* wait,
                                                                       std::atomic<bool>* running)>;

  // `connect`: the frame's connect routine. `factory` null: the external calibrator.
  CCalibrationDlg(ISondrel* sondrel, std::function<bool()> connect, CalibratorFactory factory = nullptr);
  ~CCalibrationDlg() override;

  void SetView(InputChanger* view) { view_ = view; }
  CXListBox& list() { return list_; }
  bool running() const { return running_; }
  bool waiting() const { return wait_; }
  bool stopping() const { return stopping_; }
  // Whether a worker exists (running or ended but not yet joined).
  bool has_worker() const { return worker_ != nullptr; }
  bool worker_ended() const { return worker_done_; }

 protected:
  toolkit::BOOL OnInitDialog() override;
  toolkit::CWnd* MakeControl(const toolkit::DialogControlTemplate& entry) override;
  void OnCancel() override;
  void OnTimer(toolkit::UINT_PTR id) override;
  void OnDestroy() override;

 private:
  void OnStart();
  // Moves the default button to what the run waits on (user-interface thread).
  void FollowTheRun();
  void RunAllPairs();
  void RunPair(int pair, VerbLog* log);
  void SetViewInputs(int first, int range);
  void EndWorker();

  ISondrel* sondrel_;
  std::function<bool()> connect_;
  CalibratorFactory factory_;
  CXListBox list_;
  InputChanger* view_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> details_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> wait_{false};
  std::unique_ptr<std::thread> worker_;
  std::atomic<bool> worker_done_{false};
  base::WaitableEvent worker_ended_{true, false};
};

}  // namespace sondrel

/*
 * Runs the external calibration of both input pairs on a worker thread and writes its progress
 * into the dialog's own list. OnStart starts the worker, which runs RunAllPairs and then clears
 * running_ and stopping_, sets worker_done_ and signals worker_ended_. A second press while
 * running asks for a stop. The continue button clears wait_, which the calibrator's Prompt polls.
 * A 350 ms timer refreshes the buttons from the atomic flags. EndWorker, called on destroy, clears
 * the flags and joins the worker.
 */
#include "sondrel/calibration_dlg.h"

#include <fmt/printf.h>

#include "platform/skin/message_queue.h"
#include "sondrel/input_change.h"
#include "sondrel/list_colors.h"
#include "sondrel/verb_log_list.h"

namespace sondrel {
namespace {

constexpr toolkit::UINT kStartButton = 1;
constexpr toolkit::UINT kListId = 1000;
constexpr toolkit::UINT kDetailsBox = 1002;
constexpr toolkit::UINT kContinueButton = 2;

}  // namespace

CCalibrationDlg::CCalibrationDlg(ISondrel* sondrel, std::function<bool()> connect, CalibratorFactory factory)
    : CDialog(kCalibrationDialogId), sondrel_(sondrel), connect_(std::move(connect)), factory_(std::move(factory)) {
  if (!factory_) {
    // The default factory builds an ExternCalibrator on this dialog's sondrel_ and hands it the
    // dialog's wait and running flags. The aliasing shared_ptr points at the ICalibrator base but
    // shares the ExternCalibrator's control block, so the object is still destroyed as an
    // ExternCalibrator even though ICalibrator's destructor is protected.
    factory_ = [this](int pair, VerbLog* log, std::atomic<bool>* wait, std::atomic<bool>* running) {
      auto calibrator = std::make_shared<ExternCalibrator>(pair, log, sondrel_);
      calibrator->SetFlags(wait, running);
      return std::shared_ptr<ICalibrator>(calibrator, calibrator.get());
    };
  }
  OnCommandId(kStartButton, [this] { OnStart(); });
  // Clearing wait_ releases a Prompt polling it on the worker. The default button moves at once
  // rather than at the next timer tick.
  OnCommandId(kContinueButton, [this] {
    wait_ = false;
    FollowTheRun();
  });
  OnCommandId(kDetailsBox, [this] {
    // details_ is read only when RunAllPairs builds its CVerbLog, so a change takes effect from
    // the next run.
    if (toolkit::CButton* box = GetButton(kDetailsBox)) details_ = box->GetCheck() == toolkit::BST_CHECKED;
  });
}

// The worker's lambda captures this, so it must be joined before the members and the window go
// away.
CCalibrationDlg::~CCalibrationDlg() {
  EndWorker();
  if (m_hWnd != nullptr) DestroyWindow();
}

toolkit::CWnd* CCalibrationDlg::MakeControl(const toolkit::DialogControlTemplate& entry) {
  // The list control is the member list_ rather than one the toolkit makes, so the worker can
  // write to it directly.
  if (entry.id == kListId) return &list_;
  return CDialog::MakeControl(entry);
}

toolkit::BOOL CCalibrationDlg::OnInitDialog() {
  // The view's command opens the external calibration.
  SetWindowText("外部校准");
  SetTimer(kCalibrationTimer, kCalibrationTimerMs);
  list_.SetLogFile(kCalibrationLogPath);
  return 1;
}

void CCalibrationDlg::OnTimer(toolkit::UINT_PTR id) {
  if (id != kCalibrationTimer) return CDialog::OnTimer(id);
  // While running, the start button stays enabled because a press then means stop. It is disabled
  // only until a requested stop finishes.
  if (auto* start = GetButton(kStartButton)) start->Enable(!stopping_);
  if (auto* next = GetButton(kContinueButton)) {
    next->Enable(wait_);
    next->SetText(running_ ? "继续 >>>" : "完成");
  }
  FollowTheRun();
}

// For example, with running_ set and wait_ clear the default button is 0, so Enter does nothing
// while a scale runs.
void CCalibrationDlg::FollowTheRun() {
  // Enter goes to the button the run waits on: start while idle, continue at a prompt, none
  // while the scales run or a stop is under way (never the stop button).
  SetDefaultButton(running_ ? (wait_ ? kContinueButton : 0) : (stopping_ ? 0 : kStartButton));
}

void CCalibrationDlg::OnCancel() {
  // The dialog is only hidden. Clearing running_ makes the worker's checks and the calibrator's
  // watched sleeper end the run, and the worker stays unjoined until the next start or destroy.
  running_ = false;
  wait_ = false;
  ShowWindow(skin::SW_HIDE);
}

void CCalibrationDlg::OnDestroy() {
  EndWorker();
  CDialog::OnDestroy();
}

void CCalibrationDlg::EndWorker() {
  // Both flags are cleared before waiting so the worker notices the end and finishes.
  running_ = false;
  wait_ = false;
  if (worker_ == nullptr) return;
  // The worker may be sending to this thread's windows: serve it while waiting.
  skin::WaitServingSends(&worker_ended_);
  worker_->join();
  worker_.reset();
}

void CCalibrationDlg::OnStart() {
  // Every press, whether a start or a stop, resets all four inputs the same way.
  for (int i = 0; i < 4; ++i) sondrel_->SetInput(i, 2, 0.0, 1);
  if (running_) {
    running_ = false;
    wait_ = false;
    // stopping_ keeps the start button disabled and without default until the worker clears it at
    // its end.
    stopping_ = true;
    FollowTheRun();
    list_.AddLine(kRed, 1, "正在停止...");
    return;
  }
  // A finished worker is joined here so its thread object can be replaced.
  if (worker_ != nullptr && worker_done_) {
    worker_->join();
    worker_.reset();
  }
  if (connect_ && !connect_()) return;
  // A worker that has not yet reached its end, for example after a stop, blocks a second start.
  if (worker_ != nullptr) return;  // still ending: no second worker
  worker_done_ = false;
  // The event is reset so that EndWorker waits for this worker's own Signal.
  worker_ended_.Reset();
  // Set before the worker runs, so a second press right away is a stop, not a second start.
  running_ = true;
  FollowTheRun();
  worker_ = std::make_unique<std::thread>([this] {
    SetDlgItemText(kStartButton, "停止校准");
    RunAllPairs();
    running_ = false;
    stopping_ = false;
    SetDlgItemText(kStartButton, "开始校准");
    // worker_done_ is set before the signal, so a later OnStart can join without blocking.
    worker_done_ = true;
    worker_ended_.Signal();
  });
}

void CCalibrationDlg::RunAllPairs() {
  CVerbLog log(&list_, details_);
  list_.ResetContent();
  const uint8_t modes[8] = {1, 0, 1, 0, 0, 0, 0, 0};
  sondrel_->SetInputMode(modes);
  // A failed pair does not clear running_, so pair 1 still runs after pair 0 fails. Only a stop
  // ends the loop early.
  for (int pair = 0; pair < 2 && running_; ++pair) RunPair(pair, &log);
  if (running_) list_.AddLine(kGreen, 1, "所有校准已经完成！");
}

void CCalibrationDlg::SetViewInputs(int first, int range) {
  if (view_ == nullptr) return;
  InputChange change;
  change.first = first;
  change.count = 2;
  change.range = range;
  change.offset = 0;
  change.coupling = 1;
  view_->ChangeInputs(change);
}

void CCalibrationDlg::RunPair(int pair, VerbLog* log) {
  std::shared_ptr<ICalibrator> calibrator = factory_(pair, log, &wait_, &running_);
  // These are the 1-based channel numbers shown to the operator: pair 0 gives 1 and 2, pair 1
  // gives 3 and 4.
  const int b = 2 * pair + 1, c = 2 * pair + 2;
  calibrator->Begin();
  list_.AddLine(kBlue, 1, fmt::sprintf("示波器%d、%d开始校准...", b, c));
  list_.AddLine(kRed, 1, fmt::sprintf("请将校准测试板接在 CAN%d ，CAN%d 上", b, c));
  // This blocks the worker until the continue button is pressed. Its result is ignored, and a stop
  // is caught by cancelled() in the loop.
  calibrator->Prompt(1, b, c, true, 0, 0, 0, 1);
  bool failed = false;
  // A scale stopped while it ran counts as cancelled, not failed.
  auto cancelled = [this] {
    if (running_) return false;
    list_.AddLine(kRed, 1, "校准已取消！");
    return true;
  };
  // Three modes times six scales give 18 calibrations per pair. A failure does not end the loop.
  for (int mode = 0; mode < 3; ++mode) {
    for (int scale = 0; scale < 6; ++scale) {
      if (cancelled()) return;
      SetViewInputs(2 * pair, scale);
      const bool ok = calibrator->Calibrate(scale, mode);
      // The check repeats after Calibrate so that a stop during a scale reports cancelled rather
      // than a failure line.
      if (cancelled()) return;
      const char* result = ok ? "校准成功!" : "校准失败!";
      std::string text = mode == 0 ? fmt::sprintf("H+L模式 档位%d%s", scale + 1, result)
                                   : fmt::sprintf("CH %d DIF模式 档位%d%s", mode == 1 ? b : c, scale + 1, result);
      list_.AddLine(ok ? kGreen : kRed, 1, text);
      failed = failed || !ok;
    }
    // The operator is prompted for rewiring after mode 0 and after mode 1, but not after mode 2.
    if (mode == 0) calibrator->Prompt(0, 0, 0, true, 1, 0, 0, 0);
    if (mode == 1) calibrator->Prompt(0, 0, 0, true, 1, 0, 1, 0);
  }
  // A calibration that did not reach the disk is an error, not a completed pair.
  if (!failed && calibrator->Save()) {
    list_.AddLine(kBlue, 1, fmt::sprintf("示波器%d、%d校准完成!", b, c));
  } else {
    list_.AddLine(kRed, 1, "示波器校准出现错误，程序已退出!");
  }
}

}  // namespace sondrel

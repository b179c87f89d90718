#include "sondrel/capacity_adjust_dlg.h"

#include <fmt/printf.h>

#include "platform/skin/message_queue.h"
#include "sondrel/input_change.h"
#include "sondrel/list_colors.h"

namespace sondrel {
namespace {

constexpr toolkit::UINT kCapacityListId = 1000;
constexpr toolkit::UINT kFirstButton = 1001;
constexpr toolkit::UINT kSecondButton = 1002;
constexpr toolkit::UINT kDoneButton = 1005;
constexpr toolkit::UINT kTimeBaseButton = 1007;
constexpr int kTenMicroseconds = 3, kFiftyMicroseconds = 5;

}  // namespace

CCapacityAdjustDlg::CCapacityAdjustDlg(ISondrel* sondrel, std::function<bool()> connect, Sleeper* sleeper)
    : CDialog(kCapacityDialogId),
      sondrel_(sondrel),
      connect_(std::move(connect)),
      sleeper_(sleeper != nullptr ? sleeper : RealSleeper()) {
  OnCommandId(kFirstButton, [this] { Start(1); });
  OnCommandId(kSecondButton, [this] { Start(2); });
  OnCommandId(kDoneButton, [this] {
    wait_ = false;
    SetDefaultButton(0);  // until the next step waits
  });
  OnCommandId(kTimeBaseButton, [this] { ToggleTimeBase(); });
}

CCapacityAdjustDlg::~CCapacityAdjustDlg() {
  EndWorker();
  if (m_hWnd != nullptr) DestroyWindow();
}

toolkit::CWnd* CCapacityAdjustDlg::MakeControl(const toolkit::DialogControlTemplate& entry) {
  if (entry.id == kCapacityListId) return &list_;
  return CDialog::MakeControl(entry);
}

toolkit::BOOL CCapacityAdjustDlg::OnInitDialog() {
  SetTimer(kCapacityTimer, kCapacityTimerMs);
  return 1;
}

void CCapacityAdjustDlg::OnTimer(toolkit::UINT_PTR id) {
  if (id != kCapacityTimer) return CDialog::OnTimer(id);
  const bool idle = idle_;
  for (toolkit::UINT button : {kFirstButton, kSecondButton}) {
    if (auto* b = GetButton(button)) b->Enable(idle);
  }
  for (toolkit::UINT button : {kDoneButton, kTimeBaseButton}) {
    if (auto* b = GetButton(button)) b->Enable(!idle);
  }
  if (auto* done = GetButton(kDoneButton)) done->SetText(idle ? "完成" : "继续 >>>");
  // Enter continues a step that waits, and does nothing otherwise.
  SetDefaultButton(!idle && wait_ ? kDoneButton : 0);
}

toolkit::LRESULT CCapacityAdjustDlg::WindowProc(toolkit::UINT message, toolkit::WPARAM wparam, toolkit::LPARAM lparam) {
  if (message == skin::WM_SHOWWINDOW && wparam == 0) {
    // Hidden: a running procedure ends, a waiting one too.
    idle_ = true;
    wait_ = false;
  }
  return CDialog::WindowProc(message, wparam, lparam);
}

void CCapacityAdjustDlg::Show() {
  idle_ = true;
  list_.ResetContent();
  ShowWindow(skin::SW_SHOW);
}

void CCapacityAdjustDlg::OnDestroy() {
  EndWorker();
  CDialog::OnDestroy();
}

void CCapacityAdjustDlg::EndWorker() {
  wait_ = false;
  idle_ = true;
  if (worker_ == nullptr) return;
  skin::WaitServingSends(&worker_ended_);
  worker_->join();
  worker_.reset();
}

void CCapacityAdjustDlg::SquareWave(double volts) {
  device_.Clear();
  device_.Write(SquareWaveLine("EDGE", volts, 3));
}

void CCapacityAdjustDlg::Start(int procedure) {
  // A press while a procedure runs (before the timer disables the buttons) is ignored: waiting
  // here for that worker would wait for a "continue" that only this thread can give.
  if (!idle_) return;
  if (connect_ && !connect_()) return;
  if (!identified_) {
    device_.Clear();
    device_.Write("*IDN?\n");
    identified_ = true;  // the reply is never read
  }
  SquareWave(1.0);
  if (worker_ != nullptr) {
    // The previous worker was told to end (idle): it does so at its next check. Waits for it,
    // serving what it sends.
    skin::WaitServingSends(&worker_ended_);
    worker_->join();
    worker_.reset();
  }
  procedure_ = procedure;
  worker_ended_.Reset();
  // Cleared here too, so the timer and a second press see the procedure at once.
  idle_ = false;
  worker_ = std::make_unique<std::thread>([this] {
    Run();
    worker_ended_.Signal();
  });
}

bool CCapacityAdjustDlg::WaitForContinue() {
  list_.AddLine(kPurple, 1, "完成之后，请点击下面“继续”按钮执行后续操作");
  wait_ = true;
  for (;;) {
    if (idle_) return false;
    if (!wait_) return !idle_;
    sleeper_->SleepMs(kWaitPollMs);
  }
}

void CCapacityAdjustDlg::ApplyTimeBase(int pair, int time_base) {
  if (view_ == nullptr) return;
  InputChange change;
  change.first = 2 * pair;
  change.count = 2;
  change.settings = false;
  change.trigger = true;
  change.time_base = time_base;
  change.source = 0;
  change.edge = 0;
  change.level = 1.0;
  view_->ChangeInputs(change);
}

bool CCapacityAdjustDlg::Step(int range, int time_base, int pair, int x, int y) {
  list_.AddLine(kRed, 1, fmt::sprintf("档位：%s V", range == 2 ? "0.5" : "1"));
  list_.AddLine(
      kBlue, 1,
      fmt::sprintf("请调节可调电容 %d 和 %d，切换时基，观察 %s 波形", x, y, pair == 0 ? "CH1, CH2" : "CH3、CH4"));
  if (view_ != nullptr) {
    InputChange change;
    change.first = 2 * pair;
    change.count = 2;
    change.range = range;
    change.offset = 0;
    change.coupling = 0;  // AC
    view_->ChangeInputs(change);
  }
  SquareWave(range == 2 ? 1.0 : 2.5);
  ApplyTimeBase(pair, time_base);
  range_ = range;
  time_base_ = time_base;
  return WaitForContinue();
}

void CCapacityAdjustDlg::Run() {
  const int procedure = procedure_;
  const int pair = procedure == 1 ? 0 : 1;
  const int first = procedure == 1 ? 1 : 9;  // capacitor numbers
  // The idle flag was cleared before this worker started: clearing it here could undo an end
  // asked for meanwhile.
  const uint8_t modes[8] = {1, 0, 1, 0, 0, 0, 0, 0};
  sondrel_->SetInputMode(modes);
  list_.AddLine(kRed, 1,
                procedure == 1 ? "将校准测试板接在CAN1，CAN2上，手动控制 S1 打到 0，S2 打到 1，S3 打到 0，S4 打到 1"
                               : "校准测试板接在CAN3，CAN4上，手动控制 S1 打到 0，S2 打到 1，S3 打到 0，S4 打到 1");
  if (!WaitForContinue()) return;
  if (!Step(2, kTenMicroseconds, pair, first, first + 4)) return;
  if (!Step(3, kTenMicroseconds, pair, first + 1, first + 5)) return;
  list_.AddLine(kRed, 1, "请手动控制 S2 打到 0 ");
  if (!WaitForContinue()) return;
  if (!Step(2, kTenMicroseconds, pair, first + 2, first + 6)) return;
  if (!Step(3, kTenMicroseconds, pair, first + 3, first + 7)) return;
  idle_ = true;
  list_.AddLine(kGreen, 1, procedure == 1 ? "电容1~8已调整完成！" : "电容9~16已调整完成！");
}

void CCapacityAdjustDlg::ToggleTimeBase() {
  const int next = time_base_ == kTenMicroseconds ? kFiftyMicroseconds : kTenMicroseconds;
  ApplyTimeBase(procedure_ == 1 ? 0 : 1, next);
  time_base_ = next;
}

}  // namespace sondrel

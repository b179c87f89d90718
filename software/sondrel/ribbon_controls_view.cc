/*
 * Ribbon commands reach the view through the handlers registered in the constructor.
 * OnValueChanged writes the selected input's settings and ApplyInput pushes them to the front end,
 * the pane and the acquisition record, while UpdateControl copies the same state back into the
 * controls. The bench dialogs' worker threads change inputs only through ChangeInputs, which sends
 * a private message so ApplyChange runs on the user-interface thread. The automatic range
 * alternates timer ticks between clearing the extremes and choosing a range from them. Every
 * settings change passes through SetUpPane, which republishes the conversion copy the acquisition
 * thread reads.
 */
#include "sondrel/ribbon_controls_view.h"

#include <fmt/printf.h>

#include "platform/toolkit/ribbon.h"
#include "sondrel/calibration_dlg.h"
#include "sondrel/capacity_adjust_dlg.h"
#include "sondrel/main_frame.h"

namespace sondrel {
namespace {

using toolkit::CCmdUI;
using toolkit::RibbonControl;

constexpr int kPassPauseMs = 20;
constexpr int kIdlePauseMs = 100;
// The minimum starts high and the maximum low, so the std::min and std::max in AcquireLoop take a
// pass's first sample for samples between -100 and 100. For example, a pass spanning -1.2 to 0.8 V
// ends with low -1.2 and high 0.8.
constexpr double kNoMinimum = 100;
constexpr double kNoMaximum = -100;
constexpr toolkit::COLORREF kTraceColour = 0x0000FFFF;  // yellow
// A private message whose lparam points at an InputChange; WindowProc handles it.
constexpr toolkit::UINT kChangeInputsMsg = skin::WM_USER + 0x300;

// Used by views made without arguments, such as the one the document template's factory makes.
ISondrel* g_testing_sondrel = nullptr;
Sleeper* g_testing_sleeper = nullptr;

}  // namespace

void CRibbonControlsView::SetDefaultsForTesting(ISondrel* sondrel, Sleeper* sleeper) {
  g_testing_sondrel = sondrel;
  g_testing_sleeper = sleeper;
}

// Each dependency is taken in this order: the argument, then the testing default, then the
// library's instance or real sleeps.
CRibbonControlsView::CRibbonControlsView(ISondrel* sondrel, Sleeper* sleeper)
    : sondrel_(sondrel != nullptr             ? sondrel
               : g_testing_sondrel != nullptr ? g_testing_sondrel
                                              : GetSondrel()),
      sleeper_(sleeper != nullptr             ? sleeper
               : g_testing_sleeper != nullptr ? g_testing_sleeper
                                              : RealSleeper()) {
  // Extremes start inverted, so GetExtremes before any pass reports min 100 and max -100.
  ResetExtremes();
  RegisterHandlers();
}

CRibbonControlsView::~CRibbonControlsView() {
  // The dialogs' workers end first: they reach into the view.
  calibration_.reset();
  capacity_.reset();
  // The thread ends with the window; a view whose window never existed has none.
  stop_ = true;
  thread_.reset();
  // The plot window goes last, after OnDestroy has joined the thread that draws into it.
  if (plot_ != nullptr) plot_->Release();
}

// Input i uses column i % 2 and row i / 2, so inputs 0 to 3 take (0,0), (1,0), (0,1) and (1,1).
IPloter* CRibbonControlsView::Pane(int i) const {
  return plot_ != nullptr ? plot_->GetPloter(static_cast<unsigned>(i % 2), i >= 2 ? 1u : 0u) : nullptr;
}

int CRibbonControlsView::OnCreate(toolkit::CREATESTRUCT* cs) {
  if (CView::OnCreate(cs) == -1) return -1;
  // A null plot window is allowed: each later use checks plot_, and the thread is still started.
  plot_ = CreatePlotWnd();
  if (plot_ != nullptr) {
    plot_->Create(m_hWnd);
    plot_->SetLayout(2, 2);
    for (int i = 0; i < kOscInputs; ++i) {
      if (IPloter* pane = Pane(i)) pane->SetName(fmt::sprintf("CH %d", i + 1).c_str());
    }
    plot_->ShowRow(2, false);
    for (int i = 0; i < kOscInputs; ++i) SetUpPane(i);
  }
  thread_.reset(new toolkit::CWinThread(&ThreadProc, this));
  // Auto-delete is off, so the thread object stays for thread_ to own and for OnDestroy to join.
  thread_->m_bAutoDelete = 0;
  thread_->CreateThread(toolkit::CREATE_SUSPENDED);
  thread_->ResumeThread();
  return 0;
}

void CRibbonControlsView::OnInitialUpdate() {
  for (int i = 0; i < kOscInputs; ++i) {
    // Pushes every input's settings to the front end before acquisition starts; setting running_
    // afterwards is what lets AcquireLoop begin reading.
    sondrel_->SetInput(i, inputs_[i].range, inputs_[i].offset, inputs_[i].coupling);
    SetUpPane(i);
  }
  ApplyAcquireParam(0);
  ApplyAcquireParam(1);
  sondrel_->SetInputMode(modes_);
  sondrel_->Start(0);
  sondrel_->Start(1);
  running_ = true;
}

void CRibbonControlsView::OnSize(toolkit::UINT type, int cx, int cy) {
  CView::OnSize(type, cx, cy);
  // The plot window is kept covering the whole client area.
  if (plot_ != nullptr && plot_->GetHwnd() != nullptr) skin::MoveWindow(plot_->GetHwnd(), 0, 0, cx, cy, 1);
}

bool CRibbonControlsView::Connect() {
  // Without a CMainFrame parent there is no calibrator, and the dialogs get false.
  auto* frame = dynamic_cast<CMainFrame*>(GetParent());
  return frame != nullptr && frame->calibrator().ConnectRoutine();
}

void CRibbonControlsView::OpenCalibration() {
  if (calibration_ == nullptr) {
    // Each dialog is made once and reused; if its window cannot be made it is dropped, so the next
    // command tries again.
    calibration_ = std::make_unique<CCalibrationDlg>(sondrel_, [this] { return Connect(); });
    if (!calibration_->CreateDialogWindow(this)) {
      calibration_.reset();
      return;
    }
    calibration_->CenterWindow(this);
  }
  // SetView runs on each open, not only on the first.
  calibration_->SetView(this);
  calibration_->ShowWindow(skin::SW_SHOW);
}

void CRibbonControlsView::OpenCapacity() {
  if (capacity_ == nullptr) {
    capacity_ = std::make_unique<CCapacityAdjustDlg>(sondrel_, [this] { return Connect(); });
    if (!capacity_->CreateDialogWindow(this)) {
      capacity_.reset();
      return;
    }
    capacity_->CenterWindow(this);
  }
  capacity_->SetView(this);
  capacity_->Show();
}

bool CRibbonControlsView::ChangeInputs(const InputChange& change) {
  // Before the window exists (or after it is gone) nothing is applied, and the worker gets false.
  if (m_hWnd == nullptr) return false;
  // SendMessage blocks the worker until WindowProc has run, so `change` stays valid while it is
  // used.
  const bool changed = SendMessage(kChangeInputsMsg, 0, reinterpret_cast<toolkit::LPARAM>(&change)) != 0;
  // A message sent from a worker does not end the loop's wait, so the ribbon would show the old
  // settings until the next input: a posted message starts the idle pass that shows the new ones.
  PostMessage(skin::WM_NULL);
  return changed;
}

void CRibbonControlsView::ApplyChange(const InputChange& change) {
  // Indexes outside 0..kOscInputs-1 are skipped; for example, first -1 and count 3 touch inputs 0
  // and 1 only.
  for (int k = change.first; k < change.first + change.count && k < kOscInputs; ++k) {
    if (k < 0) continue;
    // The settings and trigger parts apply independently, so a change can carry either or both.
    if (change.settings) {
      inputs_[k].range = change.range;
      inputs_[k].offset = change.offset;
      inputs_[k].coupling = change.coupling;
      sondrel_->SetInput(k, inputs_[k].range, inputs_[k].offset, inputs_[k].coupling);
      SetUpPane(k);
    }
    if (change.trigger) {
      triggers_[k].time_base = change.time_base;
      triggers_[k].source = change.source;
      triggers_[k].edge = change.edge;
      triggers_[k].level = change.level;
      ApplyAcquireParam(k);
    }
  }
}

toolkit::LRESULT CRibbonControlsView::WindowProc(toolkit::UINT message, toolkit::WPARAM wparam,
                                                 toolkit::LPARAM lparam) {
  if (message == kChangeInputsMsg) {
    ApplyChange(*reinterpret_cast<const InputChange*>(lparam));
    // Nonzero, so ChangeInputs reports the change as applied.
    return 1;
  }
  return CView::WindowProc(message, wparam, lparam);
}

void CRibbonControlsView::OnDestroy() {
  // Joined without a time-out: a pass is four reads and a short pause, and the plot window it
  // draws into is released only after this.
  stop_ = true;
  if (thread_ != nullptr) thread_->Join();
  // Stops the automatic range, so no tick reaches a destroyed view.
  KillTimer(kAutoRangeTimer);
  CView::OnDestroy();
}

void CRibbonControlsView::SetUpPane(int i) {
  // Every change of an input's settings comes through here.
  PublishInput(i);
  IPloter* pane = Pane(i);
  if (pane == nullptr) return;
  pane->SetYRange(RangeSpan(inputs_[i].range));
  pane->SetYOffset(inputs_[i].offset);
  // The horizontal span is fixed for every input; only the vertical range and offset follow the
  // settings.
  pane->SetXRange(8000.0);
  pane->SetXOffset(0.0);
  pane->SetColor(kTraceColour);
}

void CRibbonControlsView::ApplyAcquireParam(int k) {
  // The record is built from trigger k together with all four inputs' settings.
  const OscAcquireParam param = AcquireParam(triggers_[k], inputs_);
  sondrel_->SetAcquireParam(k, &param);
}

// Applies the input and its trigger record together, so both reflect the edit just made; all modes
// are sent again as well.
void CRibbonControlsView::ApplyInput(int k) {
  sondrel_->SetInput(k, inputs_[k].range, inputs_[k].offset, inputs_[k].coupling);
  sondrel_->SetInputMode(modes_);
  SetUpPane(k);
  ApplyAcquireParam(k);
}

// ---- the acquisition thread ----

toolkit::UINT CRibbonControlsView::ThreadProc(void* param) {
  // The thread's entry point; `param` is the view passed in OnCreate.
  static_cast<CRibbonControlsView*>(param)->AcquireLoop();
  return 0;
}

void CRibbonControlsView::AcquireLoop() {
  while (!stop_) {
    // While stopped, the thread checks the flags every 100 ms instead of reading.
    if (!running_) {
      sleeper_->SleepMs(kIdlePauseMs);
      continue;
    }
    for (int i = 0; i < kOscInputs && !stop_; ++i) {
      if (!sondrel_->ReadData(i, raw_, kOscSamples)) continue;  // the pane keeps what it showed
      InputSettings input;
      {
        base::AutoLock lock(extremes_mu_);
        // A copy taken under the lock, so a settings change never lands partway through a
        // conversion.
        input = converting_[i];
      }
      double low = kNoMinimum, high = kNoMaximum;
      for (int s = 0; s < kOscSamples; ++s) {
        samples_[s] = SampleVolts(raw_[s], input);
        low = std::min(low, samples_[s]);
        high = std::max(high, samples_[s]);
      }
      {
        base::AutoLock lock(extremes_mu_);
        // Folds this pass into the extremes kept since the last reset; the thread never resets
        // them.
        min_[i] = std::min(min_[i], low);
        max_[i] = std::max(max_[i], high);
      }
      if (plot_ == nullptr) continue;
      // Held around SetData, so the plot window does not draw a pane while its data is being
      // replaced.
      plot_->Lock(true);
      if (IPloter* pane = Pane(i)) pane->SetData(samples_, kOscSamples, 1.0);
      plot_->Lock(false);
    }
    // The extremes stay: the automatic range's timer resets them at the start of its window.
    sleeper_->SleepMs(kPassPauseMs);
  }
}

// Called from the constructor and from even timer ticks, under the same lock the thread uses.
void CRibbonControlsView::ResetExtremes() {
  base::AutoLock lock(extremes_mu_);
  for (int i = 0; i < kOscInputs; ++i) {
    min_[i] = kNoMinimum;
    max_[i] = kNoMaximum;
  }
}

void CRibbonControlsView::PublishInput(int i) {
  base::AutoLock lock(extremes_mu_);
  converting_[i] = inputs_[i];
}

void CRibbonControlsView::GetExtremes(int input, double* min, double* max) {
  base::AutoLock lock(extremes_mu_);
  *min = min_[input];
  *max = max_[input];
}

// ---- automatic range ----

void CRibbonControlsView::StartAutoRange() {
  // Each input restarts from range 5 with offset 0 before anything is measured; coupling is kept.
  for (int i = 0; i < kOscInputs; ++i) {
    inputs_[i].range = 5;
    inputs_[i].offset = 0;
    sondrel_->SetInput(i, inputs_[i].range, inputs_[i].offset, inputs_[i].coupling);
    SetUpPane(i);
  }
  SetTimer(kAutoRangeTimer, kAutoRangePeriodMs);
  // The tick count restarts, so a second Auto press runs a full cycle again.
  ticks_ = 0;
}

void CRibbonControlsView::OnTimer(toolkit::UINT_PTR id) {
  if (id != kAutoRangeTimer) {
    CView::OnTimer(id);
    return;
  }
  // Ticks 0, 2, 4 and 6 clear the extremes and ticks 1, 3 and 5 pick a range from what the 2 s
  // since the last clear collected. After tick 6, ticks_ becomes 7 and the timer stops.
  if (ticks_ % 2 == 1) {
    for (int i = 0; i < kOscInputs; ++i) {
      double low, high;
      GetExtremes(i, &low, &high);
      const RangeChoice choice = ChooseRange(low, high);
      inputs_[i].range = choice.range;
      inputs_[i].offset = choice.offset;
      sondrel_->SetInput(i, inputs_[i].range, inputs_[i].offset, inputs_[i].coupling);
      SetUpPane(i);
    }
  } else {
    ResetExtremes();
  }
  ++ticks_;
  if (ticks_ > 6) KillTimer(kAutoRangeTimer);
}

// ---- commands and the ribbon's state ----

void CRibbonControlsView::RegisterHandlers() {
  // Starts or stops both acquisition records 0 and 1; running_ drives both AcquireLoop and the
  // buttons' enabled state.
  OnCommandId(ID_OSC_START, [this] {
    sondrel_->Start(0);
    sondrel_->Start(1);
    running_ = true;
  });
  OnCommandId(ID_OSC_STOP, [this] {
    sondrel_->Stop(0);
    sondrel_->Stop(1);
    running_ = false;
  });
  OnCommandId(ID_OSC_AUTO, [this] { StartAutoRange(); });
  OnCommandRange(ID_OSC_INPUT1, ID_OSC_INPUT4,
                 [this](toolkit::UINT id) { selected_ = static_cast<int>(id - ID_OSC_INPUT1); });
  OnCommandId(ID_CALIBRATION, [this] { OpenCalibration(); });
  OnCommandId(ID_CAPACITOR, [this] { OpenCapacity(); });
  // Choice controls report on execute for ids 2001 to 2017, and edit fields on losing focus for
  // ids 2001 to 2016; ids between the controls fall to the default case.
  OnNotifyRange(toolkit::CBN_XTP_EXECUTE, ID_RANGE, ID_INPUT_MODE,
                [this](toolkit::UINT id, toolkit::NMHDR* header, toolkit::LRESULT*) { OnValueChanged(id, header); });
  OnNotifyRange(toolkit::XTP_FN_KILLFOCUS, ID_RANGE, ID_AUTO_TIME,
                [this](toolkit::UINT id, toolkit::NMHDR* header, toolkit::LRESULT*) { OnValueChanged(id, header); });
  // ID_OSC_START to ID_OSC_INPUT4 covers the start, stop and auto buttons and the input selectors.
  OnUpdateRange(ID_OSC_START, ID_OSC_INPUT4, [this](CCmdUI* ui) { UpdateControl(ui); });
  OnUpdateRange(ID_RANGE, ID_INPUT_MODE, [this](CCmdUI* ui) { UpdateControl(ui); });
  OnUpdateRange(ID_CALIBRATION, ID_CAPACITOR, [](CCmdUI* ui) { ui->Enable(); });
}

void CRibbonControlsView::OnValueChanged(toolkit::UINT id, toolkit::NMHDR* header) {
  RibbonControl* control = reinterpret_cast<toolkit::NMXTPCONTROL*>(header)->pControl;
  // While the control still has focus the edit is unfinished, so nothing is applied.
  if (control == nullptr || control->HasFocus()) return;
  // Edits always go to the input chosen with the input buttons.
  const int k = selected_;
  InputSettings& input = inputs_[k];
  TriggerSettings& trigger = triggers_[k];
  const int selection = control->GetCurSel();
  const std::string text = control->GetEditText();
  switch (id) {
    case ID_RANGE:
      input.range = selection;
      break;
    case ID_OFFSET:
      input.offset = ParseVoltage(text);
      break;
    case ID_COUPLING:
      input.coupling = selection;
      break;
    case ID_TIME_BASE:
      trigger.time_base = selection;
      break;
    case ID_H_OFFSET:
      trigger.horizontal_offset = ParseTime(text);
      break;
    case ID_TRIGGER_SOURCE:
      trigger.source = selection;
      break;
    case ID_TRIGGER_LEVEL:
      trigger.level = ParseVoltage(text);
      break;
    case ID_TRIGGER_EDGE:
      trigger.edge = selection;
      break;
    case ID_TRIGGER_MODE:
      trigger.mode = selection;
      break;
    case ID_AUTO_TIME:
      trigger.auto_time = ParseTime(text);
      break;
    case ID_INPUT_MODE:
      modes_[k] = static_cast<uint8_t>(selection);
      // The byte after the four modes names the input's partner, and the partner gets the same
      // mode. From the initial bytes, input 0 also sets input 1, and input 2 also sets input 3.
      modes_[modes_[4 + k]] = static_cast<uint8_t>(selection);
      break;
    default:
      return;  // ids between the controls carry nothing
  }
  ApplyInput(k);
}

void CRibbonControlsView::UpdateControl(CCmdUI* ui) {
  const toolkit::UINT id = ui->m_nID;
  RibbonControl* control = ui->m_pOther;
  switch (id) {
    case ID_OSC_START:
      // Start is enabled only while stopped and stop only while running.
      ui->Enable(!running_);
      return;
    case ID_OSC_STOP:
      ui->Enable(running_);
      return;
    default:
      break;
  }
  ui->Enable();
  if (id >= ID_OSC_INPUT1 && id <= ID_OSC_INPUT4) {
    ui->SetCheck(static_cast<int>(id - ID_OSC_INPUT1) == selected_);
    return;
  }
  // A focused control is left alone, so a refresh never overwrites text the user is typing.
  if (control == nullptr || control->HasFocus()) return;
  const InputSettings& input = inputs_[selected_];
  const TriggerSettings& trigger = triggers_[selected_];
  switch (id) {
    case ID_RANGE:
      control->SetCurSel(input.range);
      break;
    case ID_OFFSET:
      control->SetEditText(VoltageText(input.offset));
      break;
    case ID_COUPLING:
      control->SetCurSel(input.coupling);
      break;
    case ID_TIME_BASE:
      control->SetCurSel(trigger.time_base);
      break;
    case ID_H_OFFSET:
      control->SetEditText(TimeText(trigger.horizontal_offset));
      break;
    case ID_TRIGGER_SOURCE:
      control->SetCurSel(trigger.source);
      break;
    case ID_TRIGGER_LEVEL:
      control->SetEditText(VoltageText(trigger.level));
      break;
    case ID_TRIGGER_EDGE:
      control->SetCurSel(trigger.edge);
      break;
    case ID_TRIGGER_MODE:
      control->SetCurSel(trigger.mode);
      break;
    case ID_AUTO_TIME:
      control->SetEditText(TimeText(trigger.auto_time));
      break;
    case ID_INPUT_MODE:
      control->SetCurSel(modes_[selected_]);
      break;
    default:
      break;
  }
}

}  // namespace sondrel

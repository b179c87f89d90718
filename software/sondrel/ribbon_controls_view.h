// The oscilloscope view: the four inputs' settings behind the ribbon's controls, the plot
// window over the whole view, the acquisition thread and the automatic range.
//
// Lives on the user-interface thread. The acquisition thread reads the front end while the
// running flag is set and hands each input's samples to its pane under the plot window's lock;
// it converts with a copy of the input settings and collects the extremes for the automatic
// range, both shared with the user-interface thread under `extremes_mu_`. The thread is joined
// when the view's window goes, before the plot window is released.
#pragma once

#include <atomic>
#include <memory>

#include "graphel/graphel.h"
#include "pelmar/sondrel.h"
#include "platform/base/lock.h"
#include "platform/toolkit/frame.h"
#include "sondrel/input_change.h"
#include "sondrel/osc_settings.h"
#include "sondrel/sleeper.h"

namespace sondrel {

class CCalibrationDlg;
class CCapacityAdjustDlg;

// Command ids of the ribbon.
enum : unsigned {
  ID_OSC_START = 1001,
  ID_OSC_STOP = 1002,
  ID_OSC_AUTO = 1003,
  ID_OSC_INPUT1 = 1004,
  ID_OSC_INPUT4 = 1007,
  ID_RANGE = 2001,
  ID_OFFSET = 2004,
  ID_COUPLING = 2007,
  ID_TIME_BASE = 2010,
  ID_H_OFFSET = 2011,
  ID_TRIGGER_SOURCE = 2012,
  ID_TRIGGER_LEVEL = 2013,
  ID_TRIGGER_EDGE = 2014,
  ID_TRIGGER_MODE = 2015,
  ID_AUTO_TIME = 2016,
  ID_INPUT_MODE = 2017,
  ID_CALIBRATION = 3001,
  ID_CAPACITOR = 3002,
};

// The automatic range's timer: its id and period.
constexpr unsigned kAutoRangeTimer = 1;
constexpr unsigned kAutoRangePeriodMs = 2000;

class CRibbonControlsView : public toolkit::CView, public InputChanger {
 public:
  // `sondrel` null: the board access library's (GetSondrel). `sleeper` null: real sleeps.
  explicit CRibbonControlsView(ISondrel* sondrel = nullptr, Sleeper* sleeper = nullptr);
  // What views made without arguments use instead (tests; null: the defaults above).
  static void SetDefaultsForTesting(ISondrel* sondrel, Sleeper* sleeper);
  ~CRibbonControlsView() override;

  void OnInitialUpdate() override;

  // State the ribbon shows (user-interface thread).
  int selected_input() const { return selected_; }
  const InputSettings& input(int i) const { return inputs_[i]; }
  const TriggerSettings& trigger(int i) const { return triggers_[i]; }
  uint8_t input_mode(int i) const { return modes_[i]; }
  bool running() const { return running_; }
  bool stopping() const { return stop_; }
  IPlotWnd* plot() const { return plot_; }
  int auto_range_ticks() const { return ticks_; }
  // The extremes collected for the automatic range.
  void GetExtremes(int input, double* min, double* max);

  // The applied state of input k: its front-end settings, modes, pane and acquisition record.
  void ApplyInput(int k);

  // What the bench dialogs' workers change.
  using InputChange = sondrel::InputChange;
  bool ChangeInputs(const InputChange& change) override;

  CCalibrationDlg* calibration_dialog() const { return calibration_.get(); }
  CCapacityAdjustDlg* capacity_dialog() const { return capacity_.get(); }

 protected:
  int OnCreate(toolkit::CREATESTRUCT* cs) override;
  toolkit::LRESULT WindowProc(toolkit::UINT message, toolkit::WPARAM wparam, toolkit::LPARAM lparam) override;
  void OnSize(toolkit::UINT type, int cx, int cy) override;
  void OnTimer(toolkit::UINT_PTR id) override;
  void OnDestroy() override;

 private:
  static toolkit::UINT ThreadProc(void* param);
  void AcquireLoop();
  void SetUpPane(int i);
  void ApplyAcquireParam(int k);
  void StartAutoRange();
  void ResetExtremes();
  // Hands input i's conversion settings to the acquisition thread.
  void PublishInput(int i);
  void RegisterHandlers();
  void ApplyChange(const InputChange& change);
  void OpenCalibration();
  void OpenCapacity();
  bool Connect();
  void OnValueChanged(toolkit::UINT id, toolkit::NMHDR* header);
  void UpdateControl(toolkit::CCmdUI* ui);
  IPloter* Pane(int i) const;

  ISondrel* sondrel_;
  Sleeper* sleeper_;
  InputSettings inputs_[kOscInputs];
  TriggerSettings triggers_[kOscInputs];
  int selected_ = 0;
  // Four input-mode bytes, then each input's partner.
  uint8_t modes_[8] = {1, 1, 1, 1, 1, 0, 3, 2};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  // What the acquisition thread shares: the extremes it collects and the settings it converts with.
  base::Lock extremes_mu_;
  double min_[kOscInputs] GUARDED_BY(extremes_mu_);
  double max_[kOscInputs] GUARDED_BY(extremes_mu_);
  InputSettings converting_[kOscInputs] GUARDED_BY(extremes_mu_);
  int ticks_ = 0;
  uint8_t raw_[kOscSamples] = {};
  double samples_[kOscSamples] = {};
  IPlotWnd* plot_ = nullptr;
  std::unique_ptr<toolkit::CWinThread> thread_;
  std::unique_ptr<CCalibrationDlg> calibration_;
  std::unique_ptr<CCapacityAdjustDlg> capacity_;
};

}  // namespace sondrel

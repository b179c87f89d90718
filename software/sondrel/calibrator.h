// The external calibration of one pair of front-end inputs, driven by the calibration dialog.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "pelmar/sondrel.h"
#include "sondrel/calibrator_link.h"
#include "sondrel/chnl_calibrator.h"
#include "sondrel/sleeper.h"
#include "sondrel/verb_log.h"

namespace sondrel {

class ICalibrator {
 public:
  virtual bool Calibrate(int scale, int mode) = 0;
  virtual bool Begin() = 0;
  virtual bool Save() = 0;
  // The three leading integers are ignored.
  virtual bool Prompt(int, int, int, bool show_switches, int s1, int s2, int s3, int s4) = 0;

 protected:
  ~ICalibrator() = default;
};

class ExternCalibrator : public ICalibrator {
 public:
  ExternCalibrator(int pair, VerbLog* verb_log, ISondrel* sondrel, Sleeper* sleeper = RealSleeper(),
                   const std::string& log_path = kCalibratorLogPath);
  virtual ~ExternCalibrator() = default;

  // The dialog's flags: Prompt waits while `*wait` is set and returns `*running`.
  void SetFlags(std::atomic<bool>* wait, std::atomic<bool>* running) {
    wait_ = wait;
    running_ = running;
    stoppable_.Watch(running);
  }

  bool Calibrate(int scale, int mode) override;
  bool Begin() override { return true; }
  bool Save() override;
  bool Prompt(int, int, int, bool show_switches, int s1, int s2, int s3, int s4) override;

  // Sets the calibrator's DC output and tells the dialog.
  void SetDc(double volts);

  ChnlCalibrator& member(int i) { return *members_[i]; }

  static constexpr int kDcSettleMs = 2000;
  static constexpr int kPromptPollMs = 500;

 private:
  bool CalibrateScale(ChnlCalibrator& x, int scale);
  bool RunMember(int index, int scale, const char* failure_pair0, const char* failure_pair1);
  void Fail(const std::string& text);

  std::atomic<bool>* wait_ = nullptr;
  std::atomic<bool>* running_ = nullptr;
  // Every wait of a scale goes through it: a cleared running flag ends the scale at once.
  StoppableSleeper stoppable_;
  VerbLog* verb_log_;
  std::unique_ptr<CGpibAdapter> adapter_;
  std::unique_ptr<ChnlCalibrator> members_[4];
  int pair_;
  ISondrel* sondrel_;
  Sleeper* sleeper_;
};

}  // namespace sondrel

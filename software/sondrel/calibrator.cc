/*
 * Calibrates one input pair through four ChnlCalibrator members that share one StoppableSleeper
 * watching the dialog's running flag. Calibrate chooses the members by mode. For each scale it
 * measures the offset line, then runs KCAL, N1 and ZeroOffset, driving the calibrator's DC output
 * through a lazily created CGpibAdapter. Save writes each member's table through ISondrel. Prompt
 * blocks until the dialog clears its wait flag.
 */
#include "sondrel/calibrator.h"

#include <fmt/printf.h>

#include "platform/base/logging.h"
#include "sondrel/scale_table.h"

namespace sondrel {

ExternCalibrator::ExternCalibrator(int pair, VerbLog* verb_log, ISondrel* sondrel, Sleeper* sleeper,
                                   const std::string& log_path)
    : stoppable_(sleeper), verb_log_(verb_log), pair_(pair), sondrel_(sondrel), sleeper_(sleeper) {
  for (int i = 0; i < 4; ++i) {
    // Member i serves channel 2*pair + i%2. For pair 1, members 0 and 2 serve channel 2 and
    // members 1 and 3 serve channel 3. Calibrate uses members 0 and 1 for mode 0 and members 2 and
    // 3 for the other modes.
    members_[i] = std::make_unique<ChnlCalibrator>(sondrel, &stoppable_, 2 * pair + i % 2, verb_log, log_path);
  }
}

void ExternCalibrator::SetDc(double volts) {
  // The adapter is created on the first call, and its constructor first sets 0 V and waits its own
  // settle time.
  if (!adapter_) adapter_ = std::make_unique<CGpibAdapter>(&stoppable_);
  adapter_->SetVoltage(volts);
  // The settle wait goes through the watched sleeper, so a stop cuts it short.
  stoppable_.SleepMs(kDcSettleMs);
  if (verb_log_) verb_log_->OnSetDC(volts);
}

void ExternCalibrator::Fail(const std::string& text) {
  // After a stop, failures are neither logged nor shown.
  if (stoppable_.Stopped()) return;  // stopped, not failed
  LOG(INFO) << "calibrate fault. " << text;
  if (verb_log_) verb_log_->Verb(text, false);
}

bool ExternCalibrator::CalibrateScale(ChnlCalibrator& x, int scale) {
  if (stoppable_.Stopped()) return false;
  SetDc(0.0);
  OffsetLine line{};
  if (!x.GetAdjustLineError(scale, &line)) {
    Fail("LineError");
    return false;
  }
  // The member receives a DC source so that KCAL can set voltages through SetDc.
  x.SetDcSource([this](double volts) { SetDc(volts); });
  if (!x.KCAL(scale, line)) {
    Fail("kcal");
    return false;
  }
  SetDc(0.0);
  if (!x.N1(scale, line)) {
    Fail("N1");
    return false;
  }
  if (!x.ZeroOffset(scale, line)) {
    Fail("ZeroOffset");
    return false;
  }
  return true;
}

bool ExternCalibrator::RunMember(int index, int scale, const char* failure_pair0, const char* failure_pair1) {
  if (CalibrateScale(*members_[index], scale)) return true;
  // A failing scale thus reports twice: first the step name from CalibrateScale, then this
  // channel-specific message.
  Fail(pair_ == 0 ? failure_pair0 : failure_pair1);
  return false;
}

bool ExternCalibrator::Calibrate(int scale, int mode) {
  if (scale < 0 || scale >= kScaleCount) return false;
  switch (mode) {
    case 0: {
      bool first = RunMember(0, scale, "H+L CH1 Calibrate ERROR", "H+L CH3 Calibrate ERROR");
      // The two calls are separate statements, so the second member runs even when the first
      // fails.
      bool second = RunMember(1, scale, "H+L CH2 Calibrate ERROR", "H+L CH4 Calibrate ERROR");
      return first && second;
    }
    case 1:
      return RunMember(2, scale, "DIF CH1 Calibrate ERROR", "DIF CH3 Calibrate ERROR");
    case 2:
      return RunMember(3, scale, "DIF CH2 Calibrate ERROR", "DIF CH4 Calibrate ERROR");
    default:
      return true;
  }
}

bool ExternCalibrator::Save() {
  // Each call writes the calibration file: one that failed leaves a table off the disk.
  bool saved = true;
  // The call comes before && saved, so every table is written even after an earlier one failed.
  for (int i = 0; i < 4; ++i) saved = sondrel_->SetCalibration(2 * pair_ + i % 2, i, &members_[i]->table()) && saved;
  if (!saved) LOG(ERROR) << "calibration of pair " << pair_ << " not saved";
  return saved;
}

bool ExternCalibrator::Prompt(int, int, int, bool show_switches, int s1, int s2, int s3, int s4) {
  if (wait_) *wait_ = true;
  if (verb_log_) {
    if (show_switches)
      verb_log_->Message(fmt::sprintf("手动控制 S1 打到 %d，S2 打到 %d，S3 打到 %d，S4 打到 %d", s1, s2, s3, s4), 13);
    verb_log_->Message("完成之后，点击“继续”按钮执行后续操作", 6);
  }
  while (wait_ && *wait_) sleeper_->SleepMs(kPromptPollMs);
  return running_ && *running_;
}

}  // namespace sondrel

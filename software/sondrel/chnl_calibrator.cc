/*
 * Calibrates one input, scale by scale: each step sets the gain and offset codes through
 * SetInputRaw, waits, captures kSamples bytes and works on their mean ADC code, writing results
 * into table_. The steps for a scale depend on one another in order. GetAdjustLineError gives the
 * OffsetLine that KCAL, N1 and ZeroOffset take. KCAL stores kcal, N1 reads that kcal to find n1,
 * and ZeroOffset reads both (falling back to BinarySearchClb) to store vcalbase. A stop of the
 * sleeper makes Capture fail, so every step returns false at its next measurement; progress goes
 * to the verb log and, when the file opened, to a flushed text log.
 */
#include "sondrel/chnl_calibrator.h"

#include <fmt/printf.h>

#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "platform/os/path.h"
#include "sondrel/scale_table.h"

namespace sondrel {

// String-literal concatenation builds names such as "ChnlCalibrator::Mean", so `function` must be
// a literal; __LINE__ is the line of the call.
#define CLB_LOG(function, label, value) Log("ChnlCalibrator::" function, __LINE__, label, value)

ChnlCalibrator::ChnlCalibrator(ISondrel* sondrel, Sleeper* sleeper, int input, VerbLog* verb_log,
                               const std::string& log_path)
    : verb_log_(verb_log), input_(input), sondrel_(sondrel), sleeper_(sleeper), buffer_(kSamples) {
  // When the path has no host form or the file does not open, log_ stays closed and Log writes
  // nothing; the file is appended to, never truncated.
  if (auto host = os::ToHostPath(log_path)) log_.open(*host, std::ios::out | std::ios::app | std::ios::binary);
  CLB_LOG("ChnlCalibrator", "osc_idx", input_);
}

template <typename T>
void ChnlCalibrator::Log(const char* function, int line, const char* label, T value) {
  if (!log_.is_open()) return;
  // std::dec undoes the hex left by the previous integer, since integers are written in hex (code
  // 420 shows as "1a4").
  log_ << std::dec << function << "[" << line << "] " << label << " ";
  if constexpr (std::is_integral_v<T>) {
    log_ << std::hex << value;
  } else {
    log_ << value;
  }
  log_ << "\n";
  log_.flush();
}

void ChnlCalibrator::Verb(const std::string& text, bool success) {
  if (verb_log_) verb_log_->Verb(text, success);
  CLB_LOG("Verb", text.c_str(), "-----");
}

void ChnlCalibrator::SetDc(double volts) {
  if (dc_source_) dc_source_(volts);
}

bool ChnlCalibrator::Capture() {
  // A stop fails every measurement, so each step ends at its next one.
  if (sleeper_->Stopped() || !sondrel_->Start(input_)) return false;
  // At most kReadTries reads, kReadRetryMs apart, so a capture that never arrives fails after
  // about 20 × 20 = 400 ms of waits.
  for (int i = 0; i < kReadTries && !sleeper_->Stopped(); ++i) {
    if (sondrel_->ReadData(input_, buffer_.data(), kSamples)) return true;
    sleeper_->SleepMs(kReadRetryMs);
  }
  return false;
}

bool ChnlCalibrator::Mean(int* mean) {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  if (!Capture()) return false;
  long sum = 0;
  // The sum of 8000 bytes is at most 2,040,000, and their mean is at most 255, so the cast keeps
  // the whole truncated mean.
  for (uint8_t b : buffer_) sum += b;
  *mean = static_cast<uint8_t>(sum / kSamples);
  return true;
}

bool ChnlCalibrator::SetAndMeasure(uint32_t n, uint32_t x, int* mean) {
  sondrel_->SetInputRaw(input_, n, x);
  // Gives the front end kSettleMs to follow the new codes before the capture.
  sleeper_->SleepMs(kSettleMs);
  return Mean(mean);
}

bool ChnlCalibrator::SetAndWaitForChange(uint32_t n, uint32_t x, int reference, int* mean) {
  if (!SetAndMeasure(n, x, mean)) return false;
  // Re-measures up to kChangeRetries times while the mean stays within kChangeCodes of
  // `reference`, as a capture may still show the old setting. With reference 0, as KCAL passes,
  // any mean of 5 or more is accepted at once.
  for (int i = 0; std::abs(*mean - reference) < kChangeCodes; ++i) {
    if (i == kChangeRetries || !Mean(mean)) return false;
  }
  return true;
}

bool ChnlCalibrator::MeasureSetAndWait(uint32_t n, uint32_t x, int* mean) {
  int reference;
  // The mean before the change is the reference, so the call succeeds only when the new setting
  // moves the mean by at least kChangeCodes.
  return Mean(&reference) && SetAndWaitForChange(n, x, reference, mean);
}

bool ChnlCalibrator::GetAdjustLineError(int scale, OffsetLine* line) {
  const ScaleRow& row = kScaleTable[scale];
  uint32_t n = (row.n1_low + row.n1_high) / 2;
  double g = Gain(n);
  // Measured low, then high, then middle; the later two must each move the mean away from the one
  // before.
  uint32_t c_low = OffsetCode(0.75 / g), c_high = OffsetCode(1.25 / g), c_mid = OffsetCode(1.0 / g);
  int b_low, b_high, b_mid;
  if (!SetAndMeasure(n, c_low, &b_low) || !MeasureSetAndWait(n, c_high, &b_high) ||
      !MeasureSetAndWait(n, c_mid, &b_mid))
    return false;
  CLB_LOG("GetAdjustLineError", "nadc_low", b_low);
  CLB_LOG("GetAdjustLineError", "nadc_height", b_high);
  CLB_LOG("GetAdjustLineError", "nadc_middle", b_mid);
  if (!InRange(b_mid)) {
    Verb("调整输入参数失败，中间点超出量程", false);
    return false;
  }
  if (!InRange(b_low) && !InRange(b_high)) {
    Verb("调整输入参数失败，上下点超出量程", false);
    return false;
  }
  // Two in-range points define the line: low and high when both are in range, otherwise the middle
  // with whichever end is in range.
  uint32_t c_a = c_low, c_b = c_high;
  int b_a = b_low, b_b = b_high;
  if (!InRange(b_high)) {
    c_a = c_mid, b_a = b_mid, c_b = c_low, b_b = b_low;
  } else if (!InRange(b_low)) {
    c_a = c_mid, b_a = b_mid, c_b = c_high, b_b = b_high;
  }
  double k2 = AdcVolts(b_a - b_b) / (OffsetVolts(c_a) - OffsetVolts(c_b)) / g;
  double e = AdcVolts(b_a) - g * OffsetVolts(c_a) * k2 + 0.5;
  // Equal means give no line: fail rather than divide by zero later.
  if (!std::isfinite(k2) || !std::isfinite(e) || k2 == 0) return false;
  line->e = static_cast<float>(e);
  line->k2 = static_cast<float>(k2);
  Verb(fmt::sprintf("err: %f, k2: %f", line->e, line->k2), true);
  return true;
}

bool ChnlCalibrator::KCAL(int scale, const OffsetLine& line) {
  const ScaleRow& row = kScaleTable[scale];
  uint32_t n = (row.n1_low + row.n1_high) / 2;
  double k = Gain(n);
  Verb(fmt::sprintf("KV: %f", k), true);
  double d = static_cast<double>(row.dc_high) - row.dc_low;
  uint32_t c_low = OffsetCode((0.75 - line.e) / k / line.k2), c_high = OffsetCode((1.25 - line.e) / k / line.k2);
  double w = OffsetVolts(c_low) - OffsetVolts(c_high);
  // With the calibrator at 0 V, the two offset codes give b1 and b2, the ADC response to the
  // offset step w.
  SetDc(0.0);
  int b1, b2, b3, b4;
  if (!SetAndMeasure(n, c_low, &b1)) return false;
  if (!InRange(b1)) {
    Verb("DC 输入0时，线1超出范围", false);
    return false;
  }
  if (!MeasureSetAndWait(n, c_high, &b2)) return false;
  if (!InRange(b2)) {
    Verb("DC 输入0时，线2超出范围", false);
    return false;
  }
  // One offset code q serves both DC levels, and the reference 0 in the waits accepts any mean of
  // 5 or more.
  uint32_t q = OffsetCode((0.5 - line.e + 0.5099921568627451) / line.k2 / Gain(n));
  SetDc(row.dc_high);
  if (!SetAndWaitForChange(n, q, 0, &b3)) return false;
  if (!InRange(b3)) {
    Verb("DC输入偏移时，线1超出范围", false);
    return false;
  }
  SetDc(row.dc_low);
  if (!SetAndWaitForChange(n, q, 0, &b4)) return false;
  if (!InRange(b4)) {
    Verb("DC输入偏移时，线2超出范围", false);
    return false;
  }
  CLB_LOG("KCAL", "Nadc1", b3);
  CLB_LOG("KCAL", "Nadc2", b4);
  // b3 must exceed b4 by at least 5 codes; a smaller or reversed difference fails the step with a
  // message.
  if (b3 - b4 < 5) {
    Verb("5522校准仪没有输入或者硬件问题", false);
    return false;
  }
  if (w == 0) return false;
  // The ADC response to the offset step over that to the DC step, times d/w: e.g. b1 − b2 = 60, b3
  // − b4 = 120 and d/w = 2 give kcal 1.0.
  double kcal = static_cast<double>(b1 - b2) / (b3 - b4) * (d / w);
  if (!std::isfinite(kcal)) return false;
  table_.scale[scale].kcal = static_cast<float>(kcal);
  Verb(fmt::sprintf("kcal: %f", table_.scale[scale].kcal), true);
  return true;
}

bool ChnlCalibrator::N1(int scale, const OffsetLine& line) {
  const ScaleRow& row = kScaleTable[scale];
  // Needs KCAL's result for this scale; with kcal still 0 the target is 0.
  double target = static_cast<double>(table_.scale[scale].kcal) * row.inv_span;
  uint32_t lo = row.n1_low, hi = row.n1_high;
  while (lo < hi) {
    // The upper middle, e.g. lo 100 and hi 200 measure 150 and go on with 100..149 or 150..200;
    // the search fails once the range closes without a ratio within 0.05 of the target.
    uint32_t mid = (lo + hi + 1) / 2;
    CLB_LOG("N1", "dwMidN1Value = ", mid);
    double g = Gain(mid);
    uint32_t c_low = OffsetCode((0.75 - line.e) / g / line.k2), c_high = OffsetCode((1.25 - line.e) / g / line.k2);
    CLB_LOG("N1", "OffsetL = ", c_low);
    CLB_LOG("N1", "OffsetH = ", c_high);
    double w = OffsetVolts(c_low) - OffsetVolts(c_high);
    int r1, b1, r2, b2;
    if (!Mean(&r1) || !SetAndWaitForChange(mid, c_low, r1, &b1)) {
      CLB_LOG("N1", "OffsetGetNadcValue Error", mid);
      return false;
    }
    CLB_LOG("N1", "OffsetGetNadcValue.Nadc1Value = ", b1);
    if (!InRange(b1)) {
      Verb("DC 输入0时，线1超出范围", false);
      return false;
    }
    if (!Mean(&r2) || !SetAndWaitForChange(mid, c_high, r2, &b2)) {
      CLB_LOG("N1", "OffsetGetNadcValue Error", mid);
      return false;
    }
    CLB_LOG("N1", "OffsetGetNadcValue.Nadc2Value = ", b2);
    if (!InRange(b2)) {
      Verb("DC 输入0时，线2超出范围", false);
      return false;
    }
    // A zero offset step leaves no ratio, and the loop ends in failure.
    if (w == 0) break;
    double ratio = AdcVolts(b1 - b2) / w;
    if (std::fabs(ratio - target) < 0.05) {
      table_.scale[scale].n1 = mid;
      Verb(fmt::sprintf("N1: %x", mid), true);
      return true;
    }
    // mid > lo, so both branches shrink the range; "hi = mid" could loop forever at hi = lo + 1.
    if (ratio <= target) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  Verb("二分查找N1失败", false);
  return false;
}

bool ChnlCalibrator::ZeroOffset(int scale, const OffsetLine& line) {
  const ScaleRow& row = kScaleTable[scale];
  uint32_t n1 = table_.scale[scale].n1;
  // Uses the stored n1 and kcal, so N1 and KCAL must have succeeded for this scale; with kcal
  // still 0, k is 0 and v below is not finite, so the step fails.
  double k = static_cast<double>(row.inv_span) * table_.scale[scale].kcal;
  double g = Gain(n1);
  double errors[2];
  const double levels[2] = {0.75, 1.25};
  for (int i = 0; i < 2; ++i) {
    uint32_t x = OffsetCode((levels[i] - line.e) / g / line.k2);
    int b;
    if (!MeasureSetAndWait(n1, x, &b) || !InRange(b)) return false;
    errors[i] = AdcVolts(b) - OffsetVolts(x) * k;
  }
  // v solves k · v + mean error = 0.508, where each point's error is its ADC voltage less its
  // offset voltage scaled by k.
  double v = (0.508 - (errors[0] + errors[1]) / 2) / k;
  if (!std::isfinite(v)) return false;
  int b;
  if (!MeasureSetAndWait(n1, OffsetCode(v), &b)) return false;
  // vcalbase keeps v itself, not the voltage of its rounded code; a mean more than 4 codes from
  // 127 hands the scale to the binary search.
  if (std::abs(b - 127) <= 4) {
    table_.scale[scale].vcalbase = static_cast<float>(v);
    return true;
  }
  return BinarySearchClb(scale);
}

bool ChnlCalibrator::BinarySearchClb(int scale) {
  const ScaleRow& row = kScaleTable[scale];
  uint32_t n1 = table_.scale[scale].n1;
  uint32_t lo = row.offset_low, hi = row.offset_high;
  while (lo < hi) {
    // Lower middle, e.g. lo 0 and hi 100 measure 50 and go on with 51..100 when the mean is 127 or
    // above, since higher codes are taken to lower the mean.
    uint32_t mid = (lo + hi) / 2;
    int r, b;
    if (!Mean(&r) || !SetAndWaitForChange(n1, mid, r, &b)) return false;
    if (std::abs(b - 127) < 5) {
      table_.scale[scale].vcalbase = static_cast<float>(OffsetVolts(mid));
      CLB_LOG("BinarySearchClb", "fVcalbase = ", table_.scale[scale].vcalbase);
      return true;
    }
    // mid + 1: with "lo = mid" the last step re-measures an unchanged code and fails.
    if (b >= 127) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The range closed with no code giving a mean within 4 codes of 127.
  return false;
}

}  // namespace sondrel

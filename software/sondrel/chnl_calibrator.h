// Calibration of one front-end input: gain code n1, attenuation kcal and offset base vcalbase
// for each scale, found by setting the two DACs and measuring the mean ADC code.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pelmar/sondrel.h"
#include "sondrel/sleeper.h"
#include "sondrel/verb_log.h"

namespace sondrel {

inline constexpr char kCalibratorLogPath[] = "E:\\CAN\\calibrator.log";

// Result of the line step of one scale.
struct OffsetLine {
  float e;
  float k2;
};

class ChnlCalibrator {
 public:
  // Sets the calibrator's DC output.
  using DcSource = std::function<void(double volts)>;

  ChnlCalibrator(ISondrel* sondrel, Sleeper* sleeper, int input, VerbLog* verb_log,
                 const std::string& log_path = kCalibratorLogPath);

  void SetDcSource(DcSource source) { dc_source_ = std::move(source); }

  bool GetAdjustLineError(int scale, OffsetLine* line);
  bool KCAL(int scale, const OffsetLine& line);
  bool N1(int scale, const OffsetLine& line);
  bool ZeroOffset(int scale, const OffsetLine& line);
  bool BinarySearchClb(int scale);

  // Passes the text to the dialog and writes it to the log file.
  void Verb(const std::string& text, bool success);

  const OscCalibration& table() const { return table_; }
  int input() const { return input_; }

  static constexpr int kSamples = 8000;
  static constexpr int kSettleMs = 200;
  static constexpr int kReadRetryMs = 20;
  static constexpr int kReadTries = 20;
  static constexpr int kChangeCodes = 5;
  static constexpr int kChangeRetries = 10;

 private:
  bool Capture();
  bool Mean(int* mean);
  bool SetAndMeasure(uint32_t n, uint32_t x, int* mean);
  bool SetAndWaitForChange(uint32_t n, uint32_t x, int reference, int* mean);
  bool MeasureSetAndWait(uint32_t n, uint32_t x, int* mean);
  void SetDc(double volts);

  template <typename T>
  void Log(const char* function, int line, const char* label, T value);

  DcSource dc_source_;
  VerbLog* verb_log_;
  OscCalibration table_{};
  int input_;
  std::ofstream log_;
  ISondrel* sondrel_;
  Sleeper* sleeper_;
  std::vector<uint8_t> buffer_;
};

}  // namespace sondrel

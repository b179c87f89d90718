// The library's front-end state: the calibration table (4 oscilloscopes x 4 channels x 6
// scales, loaded from "calibration.xml" once, at creation) and the programming of an input
// from a scale code, an offset code and a coupling. Input i uses calibration row (i, i).
//
// One process-wide object, made on first use; no lock (see sondrel.h).
#pragma once

#include <cstdint>
#include <string>

#include "pelmar/sondrel.h"

class CFpgaPort;

class FrontEndState {
 public:
  static constexpr char kCalibrationFile[] = "calibration.xml";

  // Defaults first, then whatever the calibration file holds.
  explicit FrontEndState(CFpgaPort* port);

  // Scale index of a scale code: 4, 8, 16, 32, 80 give 0-4, anything else 5.
  static int ScaleIndex(uint32_t scale_code);
  // Scale code of a range index: 0-4 give 4, 8, 16, 32, 80, anything else 200.
  static uint32_t ScaleCode(int range);

  // Gain and offset DACs, range register and coupling/attenuator bits of input 0-3; false for
  // another input. An offset code whose voltage lies beyond the offset DAC's reach programs the
  // DAC's nearest code (0 or 0xFFFF); the range register still gets the code as given.
  bool ProgramInput(unsigned input, uint32_t scale_code, uint16_t offset_code, int coupling);

  bool GetCalibration(int osc, int channel, OscCalibration* calibration) const;
  // Stores the row, then writes the whole table to the file; false when the file write fails
  // (the old file stays).
  bool SetCalibration(int osc, int channel, const OscCalibration& calibration);

  CFpgaPort* port() const { return port_; }
  static std::string CalibrationPath();

 private:
  void LoadCalibration();
  bool SaveCalibration();

  CFpgaPort* port_;
  OscCalibration table_[4][4];
};

FrontEndState* GetFrontEnd();

// Texts of one recorded frame for a frame list: number, time, error, direction, type,
// data length code, identifier and data.
#pragma once

#include <cstdint>
#include <string>

#include "busforge/can_record.h"
#include "platform/base/export.h"

// The process-wide formatter. It holds only a pointer to the current record, which stays
// the caller's and must stay valid while texts are asked for. It has no lock: callers on
// several threads must not interleave SetFrame and the texts. Texts are UTF-8.
class TORVANE_EXPORT ICANFormat {
 public:
  virtual void SetFrame(const _CAN_RECORD* record) = 0;
  // Row colour as 0x00BBGGRR: red for an error frame, else one colour per frame type.
  virtual uint32_t GetColor() = 0;
  // n with its thousands separated by commas.
  virtual std::string NumberText(uint32_t n) = 0;
  // mode 1: local wall-clock time, `base` being the calendar second of time stamp 0;
  // mode 2: signed seconds since `reference` (a time stamp); else: elapsed time.
  virtual std::string TimeText(int mode, uint64_t base, uint64_t reference) = 0;
  virtual std::string ErrorText() = 0;
  virtual std::string DirectionText() = 0;
  virtual std::string TypeText() = 0;
  virtual std::string DlcText() = 0;
  // radix 0 binary, 1 decimal, 2 hexadecimal; `reversed` puts the first transmitted bit at
  // bit 0, `shifted` left-aligns the identifier in 12 or 32 bits.
  virtual std::string IdText(int radix, bool reversed, bool shifted) = 0;
  // radix 0 binary, 1 decimal, 2 hexadecimal, 3 character names.
  virtual std::string DataText(uint32_t radix) = 0;
  virtual std::string ExtraText() = 0;

 protected:
  virtual ~ICANFormat() = default;
};

// The process-wide formatter, made on the first call; never released by callers.
extern "C" TORVANE_EXPORT ICANFormat* GetCANFormat();

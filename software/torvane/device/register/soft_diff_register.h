// Soft-diff block (BAR 2 0x700, 28 bytes): the frame decoder's timing and enable, and the
// oscilloscope front end's sensitivity and offset codes. The frame device owns +0, the enable
// bit and +0x14; the oscilloscope owns the rest. One image is shared by both devices.
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class SoftDiffRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x700;
  static constexpr int kLength = 28;

  static constexpr uint32_t kBusTiming = 0x0;  // u16: the frame decoder's SJA1000 bus timing
  static constexpr uint32_t kEnable = 0x3;
  static constexpr int kEnableBit = 7;             // of kEnable: the frame decoder runs
  static constexpr uint32_t kCanHSens = 0x8;       // byte: CAN-H sensitivity code
  static constexpr uint32_t kCanLSens = 0x9;       // byte: CAN-L sensitivity code
  static constexpr uint32_t kDiffSens = 0xA;       // byte: differential sensitivity code
  static constexpr uint32_t kCanHOffsetLow = 0xC;  // offset codes: low bytes here, high bytes at
  static constexpr uint32_t kCanLOffsetLow = 0xD;  // the *High offsets
  static constexpr uint32_t kDiffOffsetLow = 0xE;
  static constexpr uint32_t kCanHOffsetHigh = 0x18;
  static constexpr uint32_t kCanLOffsetHigh = 0x19;
  static constexpr uint32_t kDiffOffsetHigh = 0x1A;
  static constexpr uint32_t kDiffControl = 0x10;
  static constexpr int kDiffControlBit = 0;          // of kDiffControl
  static constexpr uint32_t kBitRateDivider = 0x14;  // u16: 100 MHz / bit rate / 16 - 1
  // The oscilloscope writes bytes kOscPartStart .. kLength - 1 only.
  static constexpr uint32_t kOscPartStart = 0x8;

  SoftDiffRegister()
      : RegisterMemory(kBase, kLength),
        bus_timing(Ptr(kBusTiming), false),
        enable(Ptr(kEnable), kEnableBit, true),
        canh_sens(Ptr(kCanHSens), false),
        canl_sens(Ptr(kCanLSens), false),
        diff_sens(Ptr(kDiffSens), false),
        canh_offset(data(), kCanHOffsetLow, kCanHOffsetHigh, false),
        canl_offset(data(), kCanLOffsetLow, kCanLOffsetHigh, false),
        diff_offset(data(), kDiffOffsetLow, kDiffOffsetHigh, false),
        bit_rate_divider(Ptr(kBitRateDivider), false),
        diff_control(Ptr(kDiffControl), kDiffControlBit, true) {}

  ValueBind<uint16_t> bus_timing;
  BoolBind enable;
  ValueBind<uint8_t> canh_sens;
  ValueBind<uint8_t> canl_sens;
  ValueBind<uint8_t> diff_sens;
  Uint16SplitBind canh_offset;
  Uint16SplitBind canl_offset;
  Uint16SplitBind diff_offset;
  ValueBind<uint16_t> bit_rate_divider;
  BoolBind diff_control;
};

}  // namespace device
}  // namespace torvane

// Wave sampling block of a wave channel (BAR 2 0x20000 for channel 0, 0x20100 for channel 1;
// 32 bytes).
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class WavePackedRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase0 = 0x20000;
  static constexpr uint32_t kBase1 = 0x20100;
  static constexpr int kLength = 32;

  static constexpr uint32_t kEnable = 0x0;
  static constexpr int kEnableBit = 0;             // of kEnable
  static constexpr uint32_t kSampleDivider = 0x4;  // u16: sample clock = 100 MHz / (divider + 1)
  static constexpr uint32_t kWord8 = 0x8;          // u32, bound only
  static constexpr uint32_t kWordC = 0xC;          // u32, bound only
  static constexpr uint32_t kMode = 0x10;
  static constexpr int kModeBit0 = 0;        // of kMode
  static constexpr int kModeBit1 = 1;        // of kMode
  static constexpr uint32_t kWord1C = 0x1C;  // u32, bound only

  // The block's base for wave channel `chnl` (0 or 1: a debug check; others use channel 1's).
  static uint32_t BaseOf(int chnl);

  explicit WavePackedRegister(int chnl)
      : RegisterMemory(BaseOf(chnl), kLength),
        enable(Ptr(kEnable), kEnableBit, true),
        sample_divider(Ptr(kSampleDivider), false),
        word8(Ptr(kWord8), false),
        wordc(Ptr(kWordC), false),
        word1c(Ptr(kWord1C), false),
        mode_bit0(Ptr(kMode), kModeBit0, true),
        mode_bit1(Ptr(kMode), kModeBit1, true) {}

  BoolBind enable;
  ValueBind<uint16_t> sample_divider;
  ValueBind<uint32_t> word8;
  ValueBind<uint32_t> wordc;
  ValueBind<uint32_t> word1c;
  BoolBind mode_bit0;
  BoolBind mode_bit1;
};

}  // namespace device
}  // namespace torvane

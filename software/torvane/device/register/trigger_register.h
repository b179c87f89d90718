// Oscilloscope trigger settings block (BAR 2 0x920, 16 bytes).
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class TriggerRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x920;
  static constexpr int kLength = 16;

  static constexpr uint32_t kSource = 0x0;       // bits 0-2 of the u32: trigger source
  static constexpr uint32_t kLevel = 0x4;        // byte: trigger level code
  static constexpr uint32_t kHysteresis = 0x5;   // byte: hysteresis level code
  static constexpr uint32_t kTypeMode = 0x8;     // u32: bits 0-2 trigger type, bit 31 mode
  static constexpr uint32_t kCompareTime = 0xC;  // u32: bits 30-31 comparison, bits 0-29 time

  TriggerRegister()
      : RegisterMemory(kBase, kLength),
        source(Ptr(kSource), false, 0, 2),
        level(Ptr(kLevel), false),
        hysteresis(Ptr(kHysteresis), false),
        type(Ptr(kTypeMode), false, 0, 2),
        mode(Ptr(kTypeMode), false, 31, 31),
        compare(Ptr(kCompareTime), false, 30, 31),
        time_param(Ptr(kCompareTime), false, 0, 29) {}

  Uint32SubBind source;
  ValueBind<uint8_t> level;
  ValueBind<uint8_t> hysteresis;
  Uint32SubBind type;
  Uint32SubBind mode;
  Uint32SubBind compare;
  Uint32SubBind time_param;
};

}  // namespace device
}  // namespace torvane

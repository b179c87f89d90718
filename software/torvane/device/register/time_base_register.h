// Oscilloscope time base block (BAR 2 0x900, 16 bytes).
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class TimeBaseRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x900;
  static constexpr int kLength = 16;

  static constexpr uint32_t kPreTrigger = 0x0;     // u32: samples before the trigger
  static constexpr uint32_t kPostTrigger = 0x4;    // u32: samples after the trigger
  static constexpr uint32_t kAutoTime = 0x8;       // u32: auto-trigger time in 10 ns units
  static constexpr uint32_t kSampleDivider = 0xC;  // u32: sample clock = 100 MHz / (divider + 1)

  TimeBaseRegister()
      : RegisterMemory(kBase, kLength),
        pre_trigger(Ptr(kPreTrigger), false),
        post_trigger(Ptr(kPostTrigger), false),
        auto_time(Ptr(kAutoTime), false),
        sample_divider(Ptr(kSampleDivider), false) {}

  ValueBind<uint32_t> pre_trigger;
  ValueBind<uint32_t> post_trigger;
  ValueBind<uint32_t> auto_time;
  ValueBind<uint32_t> sample_divider;
};

}  // namespace device
}  // namespace torvane

// Event filter block of a wave channel (BAR 2 0x8000 for channel 0, 0x8800 for channel 1; 36
// bytes): which frames make the channel capture a waveform.
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class EventFilterRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase0 = 0x8000;
  static constexpr uint32_t kBase1 = 0x8800;
  static constexpr int kLength = 36;

  static constexpr uint32_t kEnables = 0x0;
  static constexpr int kIdEventBit = 0;      // of kEnables
  static constexpr int kDataEventBit = 1;    // of kEnables
  static constexpr int kErrorEventBit = 2;   // of kEnables
  static constexpr uint32_t kIdMask = 0x8;   // u32
  static constexpr uint32_t kIdValue = 0xC;  // u32
  static constexpr uint32_t kDataMaskLow = 0x10;
  static constexpr uint32_t kDataMaskHigh = 0x14;
  static constexpr uint32_t kDataValueLow = 0x18;
  static constexpr uint32_t kDataValueHigh = 0x1C;

  // The block's base for wave channel `chnl` (0 or 1: a debug check; others use channel 1's).
  static uint32_t BaseOf(int chnl);

  explicit EventFilterRegister(int chnl)
      : RegisterMemory(BaseOf(chnl), kLength),
        id_event(Ptr(kEnables), kIdEventBit, true),
        data_event(Ptr(kEnables), kDataEventBit, true),
        error_event(Ptr(kEnables), kErrorEventBit, true),
        id_mask(Ptr(kIdMask), false),
        id_value(Ptr(kIdValue), false),
        data_mask_low(Ptr(kDataMaskLow), false),
        data_mask_high(Ptr(kDataMaskHigh), false),
        data_value_low(Ptr(kDataValueLow), false),
        data_value_high(Ptr(kDataValueHigh), false) {}

  BoolBind id_event;
  BoolBind data_event;
  BoolBind error_event;
  ValueBind<uint32_t> id_mask;
  ValueBind<uint32_t> id_value;
  ValueBind<uint32_t> data_mask_low;
  ValueBind<uint32_t> data_mask_high;
  ValueBind<uint32_t> data_value_low;
  ValueBind<uint32_t> data_value_high;
};

}  // namespace device
}  // namespace torvane

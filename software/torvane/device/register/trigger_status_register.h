// Oscilloscope trigger status block (BAR 2 0x910, 16 bytes).
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

// Three flags of the trigger status, each a bit of byte 0; the other 15 bytes are in the image but
// unbound.
class TriggerStatusRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x910;
  static constexpr int kLength = 16;

  static constexpr uint32_t kStatus = 0x0;
  static constexpr int kFiredBit = 0;  // of kStatus: the trigger fired
  static constexpr int kStatusBit1 = 1;
  static constexpr int kStatusBit2 = 2;
  // The three flag bits together: 1<<0 | 1<<1 | 1<<2 = 0x07, matching kFiredBit, kStatusBit1 and
  // kStatusBit2.
  static constexpr uint8_t kAllStatusBits = 0x07;

  TriggerStatusRegister()
      : RegisterMemory(kBase, kLength),
        fired(Ptr(kStatus), kFiredBit, true),
        status_bit1(Ptr(kStatus), kStatusBit1, true),
        status_bit2(Ptr(kStatus), kStatusBit2, true) {}

  BoolBind fired;
  BoolBind status_bit1;
  BoolBind status_bit2;
};

}  // namespace device
}  // namespace torvane

// Oscilloscope gain and offset block (BAR 2 0xC00, 24 bytes).
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class GainOffsetRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0xC00;
  static constexpr int kLength = 24;

  // The first eight bytes of the block have no field here. The four words fill offsets 0x8 to
  // 0x17, CAN-L before CAN-H, so kLength 24 ends right after canh_offset.
  static constexpr uint32_t kCanLGain = 0x8;     // u32
  static constexpr uint32_t kCanLOffset = 0xC;   // u32
  static constexpr uint32_t kCanHGain = 0x10;    // u32
  static constexpr uint32_t kCanHOffset = 0x14;  // u32

  // Each binder is little-endian (false flag): canh_gain.Set(0x12345678) puts 0x78, 0x56, 0x34,
  // 0x12 at offsets 0x10 to 0x13, which are board addresses 0xC10 to 0xC13.
  GainOffsetRegister()
      : RegisterMemory(kBase, kLength),
        canl_gain(Ptr(kCanLGain), false),
        canl_offset(Ptr(kCanLOffset), false),
        canh_gain(Ptr(kCanHGain), false),
        canh_offset(Ptr(kCanHOffset), false) {}

  ValueBind<uint32_t> canl_gain;
  ValueBind<uint32_t> canl_offset;
  ValueBind<uint32_t> canh_gain;
  ValueBind<uint32_t> canh_offset;
};

}  // namespace device
}  // namespace torvane

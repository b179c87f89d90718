// Oscilloscope coupling and range block (BAR 2 0xD00, 4 bytes).
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class CouplingRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0xD00;
  static constexpr int kLength = 4;

  // The four flags share the block's first byte. The other three bytes of the image have no binder
  // here.
  static constexpr uint32_t kFlags = 0x0;
  static constexpr int kCanHCouplingBit = 0;
  static constexpr int kCanLCouplingBit = 1;
  static constexpr int kCanHHighRangeBit = 2;  // 8 V range and above
  static constexpr int kCanLHighRangeBit = 3;

  // Every binder is active-high, so Set(true) sets its bit. For example, canh_coupling and
  // canl_high_range both true give byte 0 the value 0x09 (bits 0 and 3).
  CouplingRegister()
      : RegisterMemory(kBase, kLength),
        canh_coupling(Ptr(kFlags), kCanHCouplingBit, true),
        canl_coupling(Ptr(kFlags), kCanLCouplingBit, true),
        canh_high_range(Ptr(kFlags), kCanHHighRangeBit, true),
        canl_high_range(Ptr(kFlags), kCanLHighRangeBit, true) {}

  BoolBind canh_coupling;
  BoolBind canl_coupling;
  BoolBind canh_high_range;
  BoolBind canl_high_range;
};

}  // namespace device
}  // namespace torvane

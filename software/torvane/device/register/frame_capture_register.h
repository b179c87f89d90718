// Frame capture block (BAR 2 0x200, 24 bytes): how the frame decoder samples the bits of each
// frame.
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class FrameCaptureRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x200;
  static constexpr int kLength = 24;

  static constexpr uint32_t kCaptureLength = 0x4;   // u32: samples captured per frame
  static constexpr uint32_t kSampleDivider = 0x10;  // u32: sample clock = 100 MHz / (divider + 1)
  static constexpr uint32_t kReserved14 = 0x14;     // u32, set by no device

  FrameCaptureRegister()
      : RegisterMemory(kBase, kLength),
        capture_length(Ptr(kCaptureLength), false),
        sample_divider(Ptr(kSampleDivider), false),
        reserved14(Ptr(kReserved14), false) {}

  ValueBind<uint32_t> capture_length;
  ValueBind<uint32_t> sample_divider;
  ValueBind<uint32_t> reserved14;
};

}  // namespace device
}  // namespace torvane

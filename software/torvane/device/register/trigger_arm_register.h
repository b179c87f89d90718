// Oscilloscope arm block (BAR 2 0x930, 4 bytes).
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class TriggerArmRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x930;
  static constexpr int kLength = 4;

  static constexpr uint32_t kArm = 0x0;
  static constexpr int kArmBit = 0;  // of kArm

  TriggerArmRegister() : RegisterMemory(kBase, kLength), arm(Ptr(kArm), kArmBit, true) {}

  BoolBind arm;
};

}  // namespace device
}  // namespace torvane

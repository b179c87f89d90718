// Wave input mode block (BAR 2 0x1000, 4 bytes), shared by the two wave channels: eight flags,
// flag i in bit i of +0.
#pragma once

#include <array>
#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class InputModeRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x1000;
  static constexpr int kLength = 4;
  static constexpr uint32_t kFlags = 0x0;
  static constexpr int kFlagCount = 8;

  InputModeRegister();

  // Flag `index` (0..7, a debug check; others change nothing).
  void SetFlag(int index, bool on);
  bool GetFlag(int index) const;

 private:
  std::array<BoolBind, kFlagCount> flags_;
};

}  // namespace device
}  // namespace torvane

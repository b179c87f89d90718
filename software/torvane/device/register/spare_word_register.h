// Block 0x300 (BAR 2, 12 bytes): three words that no device sets; it exists in the simulated
// board image so that the whole map answers.
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class SpareWordRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x300;
  static constexpr int kLength = 12;

  static constexpr uint32_t kWord0 = 0x0;
  static constexpr uint32_t kWord1 = 0x4;
  static constexpr uint32_t kWord2 = 0x8;

  SpareWordRegister()
      : RegisterMemory(kBase, kLength),
        word0(Ptr(kWord0), false),
        word1(Ptr(kWord1), false),
        word2(Ptr(kWord2), false) {}

  ValueBind<uint32_t> word0;
  ValueBind<uint32_t> word1;
  ValueBind<uint32_t> word2;
};

}  // namespace device
}  // namespace torvane

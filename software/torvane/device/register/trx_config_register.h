// Transceiver configuration block (BAR 2 0xE00, 4 bytes), shared by the eight CAN channels:
// channel i's transceiver is enabled by clearing bit (i mod 4) of byte i / 4.
#pragma once

#include <array>
#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class TrxConfigRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0xE00;
  static constexpr int kLength = 4;
  static constexpr int kChannels = 8;

  static constexpr uint32_t FlagOffset(int channel) { return static_cast<uint32_t>(channel / 4); }
  static constexpr int FlagBit(int channel) { return channel % 4; }

  TrxConfigRegister();

  // Channel `index` (0..7, a debug check; others change nothing) on or off.
  void SetFlag(int index, bool on);
  bool GetFlag(int index) const;

 private:
  std::array<BoolBind, kChannels> flags_;  // active-low
};

}  // namespace device
}  // namespace torvane

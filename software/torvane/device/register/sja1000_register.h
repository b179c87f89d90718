// SJA1000 block (BAR 2 0x400, 36 bytes), shared by the eight CAN controllers: a channel's
// settings are written with its bit clear in the select mask.
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class Sja1000Register : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x400;
  static constexpr int kLength = 36;

  static constexpr uint32_t kBusTiming = 0x0;  // u16: BTR0 low byte, BTR1 high byte
  static constexpr uint32_t kControl = 0x2;
  static constexpr int kAckDisableBit = 0;        // of kControl
  static constexpr uint32_t kStatus = 0x14;       // the status word read while configuring
  static constexpr uint32_t kStatusByte0 = 0x14;  // bound only
  static constexpr uint32_t kStatusByte1 = 0x15;  // bound only
  static constexpr uint32_t kStatusFlags = 0x16;  // bits 1, 6 and 7 bound only
  static constexpr uint32_t kDoneFlags = 0x17;
  static constexpr int kConfigBusyBit = 6;       // of kDoneFlags: reads 0 once configured
  static constexpr int kDoneFlags7Bit = 7;       // of kDoneFlags, bound only
  static constexpr uint32_t kSelectMask = 0x1C;  // byte: bit i clear selects channel i
  static constexpr uint32_t kEnableMask = 0x20;  // byte: the select mask when on, 0xFF when off

  Sja1000Register()
      : RegisterMemory(kBase, kLength),
        bus_timing(Ptr(kBusTiming), false),
        ack_disable(Ptr(kControl), kAckDisableBit, true),
        status_byte0(Ptr(kStatusByte0), false),
        status_byte1(Ptr(kStatusByte1), false),
        status_bit1(Ptr(kStatusFlags), 1, true),
        status_bit6(Ptr(kStatusFlags), 6, true),
        status_bit7(Ptr(kStatusFlags), 7, true),
        config_done(Ptr(kDoneFlags), kConfigBusyBit, false),
        done_bit7(Ptr(kDoneFlags), kDoneFlags7Bit, true),
        select_mask(Ptr(kSelectMask), false),
        enable_mask(Ptr(kEnableMask), false) {}

  // The select mask becomes all ones except bit `i` (0..7, a debug check; others select none).
  void SelectChannel(int i);
  // The enable mask becomes the select mask when `on`, else 0xFF.
  void EnableMask(bool on);

  ValueBind<uint16_t> bus_timing;
  BoolBind ack_disable;
  ValueBind<uint8_t> status_byte0;
  ValueBind<uint8_t> status_byte1;
  BoolBind status_bit1;
  BoolBind status_bit6;
  BoolBind status_bit7;
  BoolBind config_done;  // active-low: true once the controller took its configuration
  BoolBind done_bit7;
  ValueBind<uint8_t> select_mask;
  ValueBind<uint8_t> enable_mask;
};

}  // namespace device
}  // namespace torvane

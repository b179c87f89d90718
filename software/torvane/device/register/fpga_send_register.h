// FPGA send block (BAR 2 0x800, 60 bytes): a CAN frame for the board to transmit.
#pragma once

#include <cstdint>

#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class FpgaSendRegister : public RegisterMemory {
 public:
  static constexpr uint32_t kBase = 0x800;
  static constexpr int kLength = 60;

  static constexpr uint32_t kBitRateDivider = 0x0;  // u16: 100 MHz / bit rate - 1
  static constexpr uint32_t kMode = 0x2;            // byte
  static constexpr uint8_t kModeSend = 0xA0;        // what a send puts in kMode
  static constexpr uint32_t kFrameCount = 0x3;      // byte: times to send the frame
  static constexpr uint32_t kFrameData = 0x4;       // kFrameDataLength bytes in the board's layout
  static constexpr int kFrameDataLength = 20;
  static constexpr uint32_t kByte18 = 0x18;   // bound only
  static constexpr uint32_t kFlags19 = 0x19;  // bit 0 bound only
  static constexpr uint32_t kControl = 0x1C;
  static constexpr int kSendBit = 0;          // of kControl: write 1 to send; reads 0 once sent
  static constexpr int kControlBit1 = 1;      // of kControl, bound only
  static constexpr uint32_t kWord20 = 0x20;   // u16, bound only
  static constexpr uint32_t kWord22 = 0x22;   // u16, bound only
  static constexpr uint32_t kFlags38 = 0x38;  // bit 0 bound only

  FpgaSendRegister()
      : RegisterMemory(kBase, kLength),
        bit_rate_divider(Ptr(kBitRateDivider), false),
        mode(Ptr(kMode), false),
        frame_count(Ptr(kFrameCount), false),
        byte18(Ptr(kByte18), false),
        flag19(Ptr(kFlags19), 0, true),
        send(Ptr(kControl), kSendBit, true),
        control_bit1(Ptr(kControl), kControlBit1, true),
        word20(Ptr(kWord20), false),
        word22(Ptr(kWord22), false),
        flag38(Ptr(kFlags38), 0, true) {}

  uint8_t* frame_data() { return Ptr(kFrameData); }

  ValueBind<uint16_t> bit_rate_divider;
  ValueBind<uint8_t> mode;
  ValueBind<uint8_t> frame_count;
  ValueBind<uint8_t> byte18;
  BoolBind flag19;
  BoolBind send;
  BoolBind control_bit1;
  ValueBind<uint16_t> word20;
  ValueBind<uint16_t> word22;
  BoolBind flag38;
};

}  // namespace device
}  // namespace torvane

// The serial key board's messages (key board to host; nothing is sent to it).
//
// Messages follow each other without separators; the type byte fixes the length; multi-byte
// fields are little-endian:
//   0x80 key          3 bytes: type, u16 key state
//   0x81 voltage      6 bytes: type, u8 status, u16 system mV, u16 battery mV
//   0x82 temperature  5 bytes: type, s16 system, s16 CPU, in 1/256 degree Celsius
// Key state 0xFFFF is the power key; any other state XOR 0xF000 is the board key code, a bit
// per key in the low twelve bits (0 when no key is down).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tastorel {

constexpr uint8_t kKeyMessage = 0x80;
constexpr uint8_t kVoltageMessage = 0x81;
constexpr uint8_t kTemperatureMessage = 0x82;

constexpr size_t kKeyMessageSize = 3;
constexpr size_t kVoltageMessageSize = 6;
constexpr size_t kTemperatureMessageSize = 5;
constexpr size_t kLongestMessage = kVoltageMessageSize;

constexpr uint16_t kPowerKeyState = 0xFFFF;
constexpr uint16_t kKeyStateMask = 0xF000;

// Length of a message of this type, 0 for an unknown type.
constexpr size_t MessageSize(uint8_t type) {
  return type == kKeyMessage           ? kKeyMessageSize
         : type == kVoltageMessage     ? kVoltageMessageSize
         : type == kTemperatureMessage ? kTemperatureMessageSize
                                       : 0;
}

// Key values run from kKeyMin up to, not including, kKeyMax; 0 is "no key down".
constexpr int kKeyMin = 0;
constexpr int kKeyMax = 15;

}  // namespace tastorel

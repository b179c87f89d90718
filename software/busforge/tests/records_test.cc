/*
 * Checks that the memory layouts of _CAN_RECORD and ADCRecordHead match little-endian byte images.
 * Each image is built with the os::StoreLE helpers and copied into a struct with memcpy, then
 * every field is compared. For the CAN record the fields are also written back into a zeroed
 * struct and compared byte for byte. A last test traces ADCRecordStride's rounding.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "busforge/can_record.h"
#include "platform/os/endian.h"

namespace {

TEST(RecordsTest, CanRecordFieldsFromBytes) {
  // memcpy reads sizeof(r) bytes from this array and memcmp reads 40 bytes of w, so both stay in
  // bounds only if the record is exactly 40 bytes.
  uint8_t bytes[40] = {};
  os::StoreLE64(bytes + 0, 0x0123456789ABCDEFull);
  // Channel byte: channel 5, selectors 2 and 1, waveform flag.
  bytes[8] = 5 | (2 << 3) | (1 << 5) | 0x80;
  // Waveform record number 0xA1B2C3D4E5 in bytes +9..+13, start 0x1234 at +14.
  const uint64_t word8 = bytes[8] | (0xA1B2C3D4E5ull << 8) | (0x1234ull << 48);
  os::StoreLE64(bytes + 8, word8);
  // The low 24 bits hold the length and the top byte holds the flags.
  os::StoreLE32(bytes + 16, 0x24ABCDEF);  // length 0xABCDEF, flags 0x24 (bits 26 and 29)
  os::StoreLE32(bytes + 20, 0xFFFFFFFF);
  os::StoreLE16(bytes + 24, 0x1449);
  // Bit 0x20 stays clear, so the unused field reads 0.
  bytes[26] = 0x80 | 0x40 | 0x10 | 0x0C;  // extended, remote, transmitted, DLC 12
  bytes[27] = 0x99;
  os::StoreLE32(bytes + 28, 0x1ABCDEF0);
  for (int i = 0; i < 8; ++i) bytes[32 + i] = static_cast<uint8_t>(0xD0 + i);

  _CAN_RECORD r;
  std::memcpy(&r, bytes, sizeof(r));
  // Unary plus hands EXPECT_EQ a plain value instead of binding its reference parameter to the
  // field itself.
  EXPECT_EQ(+r.time_stamp, 0x0123456789ABCDEFull);
  EXPECT_EQ(r.channel, 5u);
  EXPECT_EQ(r.wave_select1, 2u);
  EXPECT_EQ(r.wave_select2, 1u);
  EXPECT_EQ(r.has_wave, 1u);
  EXPECT_EQ(r.wave_record, 0xA1B2C3D4E5ull);
  EXPECT_EQ(r.wave_start, 0x1234u);
  EXPECT_EQ(r.wave_length, 0xABCDEFu);
  EXPECT_EQ(r.board_flags, 0x24u);
  EXPECT_EQ(+r.btr, 0x1449);
  EXPECT_EQ(r.body.extended, 1);
  EXPECT_EQ(r.body.remote, 1);
  EXPECT_EQ(r.body.unused, 0);
  EXPECT_EQ(r.body.transmitted, 1);
  EXPECT_EQ(r.body.dlc, 12);
  EXPECT_EQ(r.body.error_code, 0x99);
  EXPECT_EQ(+r.body.identifier, 0x1ABCDEF0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.body.data[i], 0xD0 + i);

  // And back: writing the fields gives the same bytes.
  _CAN_RECORD w;
  // Zeroing first makes every bit not set below, such as unused, match the zeros in the image.
  std::memset(&w, 0, sizeof(w));
  w.time_stamp = r.time_stamp;
  w.channel = 5;
  w.wave_select1 = 2;
  w.wave_select2 = 1;
  w.has_wave = 1;
  w.wave_record = 0xA1B2C3D4E5ull;
  w.wave_start = 0x1234;
  w.wave_length = 0xABCDEF;
  w.board_flags = 0x24;
  // The image holds 0xFF in bytes 20..23, so the reserved bytes must match it.
  std::memset(w.reserved, 0xFF, sizeof(w.reserved));
  w.btr = 0x1449;
  w.body.extended = 1;
  w.body.remote = 1;
  w.body.transmitted = 1;
  w.body.dlc = 12;
  w.body.error_code = 0x99;
  w.body.identifier = 0x1ABCDEF0;
  for (int i = 0; i < 8; ++i) w.body.data[i] = static_cast<uint8_t>(0xD0 + i);
  EXPECT_EQ(std::memcmp(&w, bytes, sizeof(bytes)), 0);
}

TEST(RecordsTest, AdcRecordHeadFieldsFromBytes) {
  uint8_t bytes[64] = {};
  os::StoreLE64(bytes + 0, 0x00000012345678ull);
  os::StoreLE64(bytes + 8, 1000000000ull);
  bytes[16] = 3;
  bytes[17] = 200;
  // The signed offset -5 is stored in two's complement as 0xFFFB.
  os::StoreLE16(bytes + 18, static_cast<uint16_t>(-5));
  os::StoreLE16(bytes + 24, 0x1C00);
  bytes[26] = 9;
  bytes[27] = 1;
  os::StoreLE32(bytes + 28, 5000);
  os::StoreLE32(bytes + 40, 17);

  ADCRecordHead h;
  std::memcpy(&h, bytes, sizeof(h));
  EXPECT_EQ(+h.record_number, 0x12345678ull);
  EXPECT_EQ(+h.time_stamp, 1000000000ull);
  EXPECT_EQ(h.input, 3);
  EXPECT_EQ(h.gain, 200);
  EXPECT_EQ(+h.offset, -5);
  EXPECT_EQ(+h.btr, 0x1C00);
  EXPECT_EQ(h.divider, 9);
  EXPECT_EQ(h.packed, 1);
  EXPECT_EQ(+h.byte_count, 5000u);
  EXPECT_EQ(+h.block_record_count, 17u);
}

// Every case fits roundup(byte_count + 64, 128): 64 + 64 = 128, 65 + 64 = 129 → 256, and
// 0xFFFFFFFF + 64 → 0x100000080. The 64-bit result keeps that last sum from wrapping.
TEST(RecordsTest, AdcRecordStrideRoundsToBlockAlignment) {
  struct Case {
    uint32_t byte_count;
    uint64_t stride;
  };
  for (const Case& c :
       {Case{0, 128}, Case{63, 128}, Case{64, 128}, Case{65, 256}, Case{192, 256}, Case{0xFFFFFFFF, 0x100000080ull}}) {
    EXPECT_EQ(ADCRecordStride(c.byte_count), c.stride) << c.byte_count;
  }
}

}  // namespace

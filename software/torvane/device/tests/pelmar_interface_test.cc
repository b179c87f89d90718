/*
 * Tests pin the binary layout of the board interface. One test reads the vtable slot of each
 * IPelmar virtual method by decoding a pointer to member function. Two tests build _PELMAR_CONFIG
 * and _ADC_RECORD_INDEX_K from little-endian byte images written at fixed offsets and read the
 * fields back. A last test checks which raw handle values TvHandleValid accepts.
 */
#include "torvane/device/pelmar_interface.h"

#include <gtest/gtest.h>

#include <cstring>

#include "busforge/bus_timing.h"
#include "platform/os/endian.h"
#include "torvane/device/driver_tables.h"

namespace {

// The vtable slot of a virtual member: the Itanium ABI stores 1 + the byte offset of the
// slot in the pointer part of a pointer to virtual member function.
template <typename F>
size_t SlotOf(F member) {
  // A pointer to member function is two words here, a pointer part and a this-adjustment; on an
  // ABI with another representation this fails to compile instead of giving wrong slots.
  static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
  uintptr_t raw[2];
  std::memcpy(raw, &member, sizeof(raw));
  // Example on a 64-bit target: slot 2 is byte offset 16, so raw[0] is 17 and (17 - 1) / 8 gives
  // 2.
  return (raw[0] - 1) / sizeof(void*);
}

// Each line ties a method to its slot index, so inserting or moving a virtual declaration shifts
// every later slot and fails here.
TEST(PelmarInterfaceTest, SlotOrderThroughTheChain) {
  EXPECT_EQ(SlotOf(&IPelmar::ReadChannelFrames), 0u);
  EXPECT_EQ(SlotOf(&IPelmar::ReadLastWaveEvent), 1u);
  EXPECT_EQ(SlotOf(&IPelmar::GetFrameCounts), 2u);
  EXPECT_EQ(SlotOf(&IPelmar::GetPendingFrameCount), 3u);
  EXPECT_EQ(SlotOf(&IPelmar::GetPendingWaveCount), 4u);
  EXPECT_EQ(SlotOf(&IPelmar::ReadWaveIndex), 5u);
  EXPECT_EQ(SlotOf(&IPelmar::Release), 6u);
  EXPECT_EQ(SlotOf(&IPelmar::GetDeviceStatus), 7u);
  EXPECT_EQ(SlotOf(&IPelmar::GetPlateward), 8u);
  EXPECT_EQ(SlotOf(&IPelmar::SetPlateward), 9u);
  EXPECT_EQ(SlotOf(&IPelmar::SetConfig), 10u);
  EXPECT_EQ(SlotOf(&IPelmar::GetConfig), 11u);
  EXPECT_EQ(SlotOf(&IPelmar::StartRecord), 12u);
  EXPECT_EQ(SlotOf(&IPelmar::StopRecord), 13u);
  EXPECT_EQ(SlotOf(&IPelmar::IsRecording), 14u);
  EXPECT_EQ(SlotOf(&IPelmar::GetFrameCount), 15u);
  EXPECT_EQ(SlotOf(&IPelmar::ReadFrame), 16u);
  EXPECT_EQ(SlotOf(&IPelmar::GetWaveBlockCount), 17u);
  EXPECT_EQ(SlotOf(&IPelmar::BeginReadWave), 18u);
  EXPECT_EQ(SlotOf(&IPelmar::FinishReadWave), 19u);
  EXPECT_EQ(SlotOf(&IPelmar::GetWaveLoseCount), 20u);
  EXPECT_EQ(SlotOf(&IPelmar::GetBaudRate), 21u);
  EXPECT_EQ(SlotOf(&IPelmar::SetSampDataRead), 22u);
  EXPECT_EQ(SlotOf(&IPelmar::SetOpenError), 23u);
  EXPECT_EQ(SlotOf(&IPelmar::GetOpenError), 24u);
  EXPECT_EQ(SlotOf(&IPelmar::IsDeviceReady), 25u);
}

TEST(PelmarInterfaceTest, ConfigBitFieldsAndChannelRecordsFromBytes) {
  // Bytes not written below stay zero, so every field the test does not set reads as zero after
  // the memcpy.
  uint8_t bytes[sizeof(_PELMAR_CONFIG)] = {};
  os::StoreLE32(bytes, 255);
  // CAN channel 7 at 172: enabled, bit rate 100000, timing 0x1449, resistor on.
  bytes[172] = 1;
  // Inside the CAN record at 172, the bit rate is at +2, the timing word at +6 and the resistor
  // flag at +8.
  os::StoreLE32(bytes + 174, 100000);
  os::StoreLE16(bytes + 178, 0x1449);
  bytes[180] = 1;
  // Waveform channel 3 at 361: event data value at +22, wave mode at +39.
  os::StoreLE64(bytes + 361 + 22, 0x1122334455667788ull);
  bytes[361 + 39] = 2;
  // The low nibble holds variant and the high nibble holds board_info: 0x31 gives 1 and 3.
  bytes[416] = 0x31;  // variant 1, board_info 3
  bytes[417] = 2;
  // Same nibble split: 0x54 gives wave_chnl_count 4 in the low nibble and board_info2 5 in the
  // high nibble.
  bytes[418] = 0x54;  // wave channel count 4, board_info2 5
  os::StoreLE32(bytes + 420, 65536);
  os::StoreLE32(bytes + 424, static_cast<uint32_t>(kOpenErrorBoardNotReady));

  _PELMAR_CONFIG c;
  std::memcpy(&c, bytes, sizeof(c));
  // Unary + turns each member into a plain prvalue before EXPECT_EQ takes it by reference.
  EXPECT_EQ(+c.selector, kConfigSelectAll);
  EXPECT_EQ(c.can[7].enable, 1);
  EXPECT_EQ(+c.can[7].baud_rate, 100000u);
  EXPECT_EQ(+c.can[7].btr, 0x1449);
  EXPECT_EQ(c.can[7].term_res, 1);
  // The bit rate derived from the timing word must agree with the stored rate: 0x1449 must decode
  // to 100000.
  EXPECT_EQ(SjaBtrBitRate(c.can[7].btr), +c.can[7].baud_rate);
  EXPECT_EQ(+c.wave[3].event_data_value, 0x1122334455667788ull);
  EXPECT_EQ(c.wave[3].wave_mode, 2);
  EXPECT_EQ(c.variant, 1);
  EXPECT_EQ(c.board_info, 3);
  EXPECT_EQ(c.device_type, 2);
  EXPECT_EQ(c.wave_chnl_count, 4);
  EXPECT_EQ(c.board_info2, 5);
  EXPECT_EQ(+c.storage_mib, 65536u);
  EXPECT_EQ(+c.open_error, kOpenErrorBoardNotReady);
}

TEST(PelmarInterfaceTest, WaveIndexRecordFromBytes) {
  // The record is copied from the first sizeof(_ADC_RECORD_INDEX_K) bytes of this 40-byte image.
  uint8_t bytes[40] = {};
  os::StoreLE64(bytes, 123456789);
  os::StoreLE32(bytes + 8, 0x89ABCDEF);
  // frame_hi takes bits 0-7 of this word and wave_mode starts at bit 8; the other bits stay zero,
  // so reserved1 reads 0.
  os::StoreLE32(bytes + 12, 0x12 | (3u << 8));  // frame bits 32-39, waveform mode 3
  os::StoreLE32(bytes + 16, 1000);
  os::StoreLE32(bytes + 20, 2000);
  os::StoreLE32(bytes + 24, 0xDEADBEEF);
  // offset_a_hi takes the low 12 bits and disk_a starts at bit 12.
  os::StoreLE32(bytes + 28, 0xABC | (1u << 12));  // A: offset bits 32-43, disk 1
  os::StoreLE32(bytes + 32, 0xCAFEBABE);
  // disk_b sits in the top four bits. The bits between it and offset_b_hi stay zero, and reserved3
  // is expected to read 0.
  os::StoreLE32(bytes + 36, 0x123 | (0xFu << 28));  // B: offset bits 32-43, disk 15

  _ADC_RECORD_INDEX_K r;
  std::memcpy(&r, bytes, sizeof(r));
  EXPECT_EQ(+r.time_stamp, 123456789u);
  EXPECT_EQ(+r.frame_lo, 0x89ABCDEFu);
  EXPECT_EQ(r.frame_hi, 0x12u);
  EXPECT_EQ(r.wave_mode, 3u);
  EXPECT_EQ(r.reserved1, 0u);
  EXPECT_EQ(+r.count_a, 1000u);
  EXPECT_EQ(+r.count_b, 2000u);
  EXPECT_EQ(+r.offset_a_lo, 0xDEADBEEFu);
  EXPECT_EQ(r.offset_a_hi, 0xABCu);
  EXPECT_EQ(r.disk_a, 1u);
  EXPECT_EQ(+r.offset_b_lo, 0xCAFEBABEu);
  EXPECT_EQ(r.offset_b_hi, 0x123u);
  EXPECT_EQ(r.disk_b, 0xFu);
  EXPECT_EQ(r.reserved3, 0u);
}

// Null and the all-ones value (-1) are rejected, while the address of a live object is accepted.
TEST(DriverTablesTest, HandleValidity) {
  EXPECT_FALSE(TvHandleValid(nullptr));
  EXPECT_FALSE(TvHandleValid(reinterpret_cast<TvHandle>(static_cast<intptr_t>(-1))));
  int object = 0;
  EXPECT_TRUE(TvHandleValid(&object));
}

}  // namespace
